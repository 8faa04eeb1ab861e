package com.tamrex.lvmeta;

import java.util.ArrayList;
import java.util.Collection;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Unmodifiable copies. (List.copyOf and Map.copyOf would do, but Android has
 * them only from API level 30.)
 */
final class Immutable {
    private Immutable() {}

    static <T> List<T> list(Collection<? extends T> items) {
        for (T item : items)
            if (item == null) throw new NullPointerException("null element");
        return Collections.unmodifiableList(new ArrayList<>(items));
    }

    static <K, V> Map<K, V> map(Map<? extends K, ? extends V> entries) {
        return Collections.unmodifiableMap(new HashMap<>(entries));
    }
}
