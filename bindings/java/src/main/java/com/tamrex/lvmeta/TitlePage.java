package com.tamrex.lvmeta;

import java.util.List;

/**
 * One page of a list answer (TMDb lists and search, iTunes search and lookup)
 * with the service's paging counters and the warnings the call raised.
 *
 * @param titles the rows, in the service's order
 * @param page the page number (1 for iTunes)
 * @param totalPages the number of pages the service reports (1 for iTunes)
 * @param totalResults the number of results the service reports
 * @param warnings notes of this call, such as a clamped limit
 */
public record TitlePage(List<Title> titles, int page, int totalPages, int totalResults,
                        List<String> warnings) {
    /**
     * Copies both lists.
     * @param titles see {@link #titles()}
     * @param page see {@link #page()}
     * @param totalPages see {@link #totalPages()}
     * @param totalResults see {@link #totalResults()}
     * @param warnings see {@link #warnings()}
     */
    public TitlePage {
        titles = Immutable.list(titles);
        warnings = Immutable.list(warnings);
    }
}
