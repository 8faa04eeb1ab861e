// The offline tour through the Java binding: a TMDb search, a TV show with
// its seasons, an OMDb title with its runtime and votes, and a podcast search
// with feed URLs, all answered from sample answers registered as fake routes.
//   java -Dlvmeta.fixtures=<folder of sample answers> OfflineTour
import com.tamrex.lvmeta.FakeRoutes;
import com.tamrex.lvmeta.ImageKind;
import com.tamrex.lvmeta.ItunesSearch;
import com.tamrex.lvmeta.LvMeta;
import com.tamrex.lvmeta.OmdbTitle;
import com.tamrex.lvmeta.Title;
import com.tamrex.lvmeta.TitlePage;
import com.tamrex.lvmeta.TvShow;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

public final class OfflineTour {
    private static final String KEY = "offline-demo-key";

    public static void main(String[] args) throws IOException {
        Path fixtures = Path.of(System.getProperty("lvmeta.fixtures", "fixtures"));
        String tmdb = "https://api.themoviedb.org/3";
        String[][] answers = {
            {tmdb + "/search/multi?query=game%20of%20thrones&page=1&include_adult=false&api_key=" + KEY
                 + "&language=en-US", "tmdb_search_multi_game_of_thrones.json"},
            {tmdb + "/tv/1399?api_key=" + KEY + "&language=en-US", "tmdb_tv_details_1399.json"},
            {"https://www.omdbapi.com/?i=tt1323594&apikey=" + KEY, "omdb_by_id_movie_tt1323594.json"},
            {"https://itunes.apple.com/search?term=gruber&media=podcast&limit=50&country=US",
             "itunes_search_podcast_gruber.json"},
        };
        for (String[] a : answers)
            FakeRoutes.set(a[0], 200, Files.readString(fixtures.resolve(a[1]), StandardCharsets.UTF_8));

        try (LvMeta meta = LvMeta.builder().tmdbKey(KEY).omdbKey(KEY).fakeRoutes().build()) {
            System.out.println("$ searchMulti(\"game of thrones\", 1)");
            TitlePage page = meta.searchMulti("game of thrones", 1);
            System.out.printf("page %d of %d, %d results%n", page.page(), page.totalPages(), page.totalResults());
            for (Title t : page.titles())
                System.out.printf("  %-40s %-5s %-6s %s%n", shown(t.title()), t.year().isPresent() ? t.year().getAsInt() : "",
                                  t.mediaType().orElse(""), rating(t));

            System.out.println("\n$ tvDetail(1399)");
            TvShow show = meta.tvDetail(1399);
            System.out.printf("%s (%s), %d seasons%n", show.show().title(),
                              show.show().year().isPresent() ? show.show().year().getAsInt() : "?",
                              show.seasons().size());
            show.seasons().forEach(s -> System.out.printf("  season %d  %s%n", s.number(),
                s.posterPath().flatMap(p -> meta.imageUrl(p, ImageKind.POSTER, 342)).orElse("(no poster)")));
            show.lastAired().ifPresent(e -> System.out.printf("last aired: S%02dE%02d%n", e.season(), e.number()));

            System.out.println("\n$ omdbByImdb(\"tt1323594\")");
            OmdbTitle film = meta.omdbByImdb("tt1323594");
            System.out.printf("%s (%d), %s, runtime %s min, %s votes%n", film.title().title(),
                              film.title().year().orElse(0), rating(film.title()),
                              film.runtimeMinutes().isPresent() ? film.runtimeMinutes().getAsInt() : "?",
                              film.imdbVotes().isPresent() ? film.imdbVotes().getAsLong() : "?");

            System.out.println("\n$ itunesSearch(ItunesSearch.of(\"gruber\"))");
            TitlePage pods = meta.itunesSearch(ItunesSearch.of("gruber"));
            for (Title t : pods.titles())
                System.out.printf("  %-40s %s%n", shown(t.title()), shown(t.feedUrl().orElse("(no feed)")));
        }
    }

    /** Service text as it may reach a terminal: control characters become spaces. */
    private static String shown(String s) {
        return s.replaceAll("\\p{Cntrl}", " ");
    }

    private static String rating(Title t) {
        return t.ratingPermille().isPresent()
            ? String.format("%d.%d/10", t.ratingPermille().getAsInt() / 100, t.ratingPermille().getAsInt() / 10 % 10)
            : "-";
    }
}
