package com.tamrex.lvmeta;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.OptionalDouble;
import java.util.OptionalInt;
import java.util.OptionalLong;

/**
 * What a film, show, season or episode is: its texts in the first language
 * of the chain asked for that has them, its numbers, name lists, credits,
 * seasons and episodes. Whatever TMDb does not give (an empty overview, a
 * rating without votes, a runtime of 0) is empty.
 *
 * @param kind "movie", "tv", "season" or "episode"
 * @param id TMDb's id (a season's or episode's own)
 * @param title the title, or a show's or episode's name
 * @param originalTitle the title in its original language
 * @param originalLanguage the original language ("en")
 * @param overview the overview
 * @param tagline the tagline
 * @param date the release, first air or air date ("2011-04-17")
 * @param lastAirDate a show's last air date
 * @param status "Released", "Returning Series", ...
 * @param imdbId the IMDb id
 * @param posterPath the poster the language chain prefers
 * @param backdropPath the backdrop the language chain prefers
 * @param stillPath an episode's still
 * @param collectionName a film's collection
 * @param collectionId its id
 * @param year the year of {@code date}
 * @param runtimeMinutes the runtime (a show's episode run time)
 * @param rating 0-10; empty without votes
 * @param voteCount the number of votes
 * @param popularity TMDb's popularity figure
 * @param inProduction whether a show is still made
 * @param numberOfSeasons a show's seasons
 * @param numberOfEpisodes a show's episodes
 * @param seasonNumber a season's or episode's season
 * @param episodeNumber an episode's number
 * @param genres genre names
 * @param networks network names
 * @param createdBy a show's creators
 * @param spokenLanguages spoken languages, in English
 * @param productionCountries ISO 3166-1 codes
 * @param cast the cast in billing order (an episode's guest stars after its regulars)
 * @param crew directors, writers and a show's creators
 * @param seasons a show's seasons
 * @param episodes a season's episodes, a show's with every season asked for, or the one episode
 * @param nextEpisode a show's next episode to air
 * @param warnings the library's notes about this call
 */
public record Details(String kind, OptionalLong id, Optional<String> title, Optional<String> originalTitle,
                      Optional<String> originalLanguage, Optional<String> overview, Optional<String> tagline,
                      Optional<String> date, Optional<String> lastAirDate, Optional<String> status,
                      Optional<String> imdbId, Optional<String> posterPath, Optional<String> backdropPath,
                      Optional<String> stillPath, Optional<String> collectionName, OptionalLong collectionId,
                      OptionalInt year, OptionalInt runtimeMinutes, OptionalDouble rating, OptionalLong voteCount,
                      OptionalDouble popularity, Optional<Boolean> inProduction, OptionalInt numberOfSeasons,
                      OptionalInt numberOfEpisodes, OptionalInt seasonNumber, OptionalInt episodeNumber,
                      List<String> genres, List<String> networks, List<String> createdBy,
                      List<String> spokenLanguages, List<String> productionCountries, List<Credit> cast,
                      List<Credit> crew, List<ShowSeason> seasons, List<EpisodeInfo> episodes,
                      Optional<EpisodeInfo> nextEpisode, List<String> warnings) {

    /**
     * A cast or crew member.
     *
     * @param name the person's name
     * @param role the character, or the job ("Director", "Creator")
     * @param department crew: "Directing", "Writing", "Creator"
     * @param profilePath the person's profile image
     * @param personId TMDb's person id
     * @param order the billing order (cast)
     */
    public record Credit(String name, Optional<String> role, Optional<String> department,
                         Optional<String> profilePath, OptionalLong personId, OptionalInt order) {}

    /**
     * A show's season.
     *
     * @param number its number (0: specials)
     * @param name its name
     * @param airDate its first air date
     * @param overview its overview
     * @param posterPath its poster
     * @param episodeCount its episodes
     */
    public record ShowSeason(OptionalInt number, Optional<String> name, Optional<String> airDate,
                             Optional<String> overview, Optional<String> posterPath, OptionalInt episodeCount) {}

    /**
     * An episode.
     *
     * @param season its season
     * @param number its number
     * @param name its name
     * @param overview its overview
     * @param airDate its air date
     * @param stillPath its still
     * @param runtimeMinutes its runtime
     * @param rating 0-10; empty without votes
     * @param voteCount its votes
     */
    public record EpisodeInfo(OptionalInt season, OptionalInt number, Optional<String> name,
                              Optional<String> overview, Optional<String> airDate, Optional<String> stillPath,
                              OptionalInt runtimeMinutes, OptionalDouble rating, OptionalLong voteCount) {}

    /** Decodes the glue's packed result; throws the failure's exception. */
    static Details decode(byte[] packed) {
        if (packed == null) throw new LvMetaException(LvMetaException.OUT_OF_MEMORY, "oom packing the details");
        Reader in = new Reader(packed);
        int code = in.in.getInt();
        String error = Texts.safe(in.text());
        if (code != 0) throw LvMetaException.of(code, error);
        in.in.getLong();  // the status
        in.text();        // the service's words, for failures
        String[] t = new String[14];
        for (int i = 0; i < t.length; i++) t[i] = in.text();
        long[] n = new long[12];
        for (int i = 0; i < n.length; i++) n[i] = in.in.getLong();
        List<List<String>> lists = new ArrayList<>();
        for (int l = 0; l < 5; l++) lists.add(in.texts());
        List<Credit> cast = credits(in), crew = credits(in);
        int seasonCount = in.in.getInt();
        List<ShowSeason> seasons = new ArrayList<>(seasonCount);
        for (int i = 0; i < seasonCount; i++) {
            Optional<String> name = in.optional(), air = in.optional(), overview = in.optional(),
                poster = in.optional();
            seasons.add(new ShowSeason(in.integer(), name, air, overview, poster, in.integer()));
            in.in.getLong();  // the season's id
        }
        int episodeCount = in.in.getInt();
        List<EpisodeInfo> episodes = new ArrayList<>(episodeCount);
        for (int i = 0; i < episodeCount; i++) episodes.add(episode(in));
        Optional<EpisodeInfo> next = in.in.getInt() == 1 ? Optional.of(episode(in)) : Optional.empty();
        List<String> warnings = new ArrayList<>();
        for (String w : in.texts()) warnings.add(Texts.safe(w));
        return new Details(t[0], in.wide(n[0]), opt(t[1]), opt(t[2]), opt(t[3]), opt(t[4]), opt(t[5]),
                           opt(t[6]), opt(t[7]), opt(t[8]), opt(t[9]), opt(t[10]), opt(t[11]), opt(t[12]),
                           opt(t[13]), in.wide(n[6]), Reader.integer(n[1]), Reader.integer(n[2]),
                           Reader.scaled(n[3], 100), in.wide(n[4]), Reader.scaled(n[5], 10),
                           n[7] < 0 ? Optional.empty() : Optional.of(n[7] != 0), Reader.integer(n[8]),
                           Reader.integer(n[9]), Reader.integer(n[10]), Reader.integer(n[11]),
                           lists.get(0), lists.get(1), lists.get(2), lists.get(3), lists.get(4),
                           Immutable.list(cast), Immutable.list(crew), Immutable.list(seasons),
                           Immutable.list(episodes), next, Immutable.list(warnings));
    }

    private static List<Credit> credits(Reader in) {
        int count = in.in.getInt();
        List<Credit> out = new ArrayList<>(count);
        for (int i = 0; i < count; i++) {
            String name = in.text();
            Optional<String> role = in.optional(), department = in.optional(), profile = in.optional();
            out.add(new Credit(name, role, department, profile, in.wide(in.in.getLong()), in.integer()));
        }
        return out;
    }

    private static EpisodeInfo episode(Reader in) {
        Optional<String> name = in.optional(), overview = in.optional(), air = in.optional(),
            still = in.optional();
        in.text();  // an IMDb id, which TMDb's episodes of a season do not give
        OptionalInt season = in.integer(), number = in.integer(), runtime = in.integer();
        OptionalDouble rating = Reader.scaled(in.in.getLong(), 100);
        OptionalLong votes = in.wide(in.in.getLong());
        in.in.getLong();  // the episode's id
        return new EpisodeInfo(season, number, name, overview, air, still, runtime, rating, votes);
    }

    private static Optional<String> opt(String s) {
        return s.isEmpty() ? Optional.empty() : Optional.of(s);
    }

    /** The glue's packed numbers and texts, read in order. */
    private static final class Reader {
        final ByteBuffer in;

        Reader(byte[] packed) {
            in = ByteBuffer.wrap(packed).order(ByteOrder.LITTLE_ENDIAN);
        }

        String text() {
            int n = in.getInt();
            if (n == 0) return "";
            String s = new String(in.array(), in.position(), n, StandardCharsets.UTF_8);
            in.position(in.position() + n);
            return s;
        }

        Optional<String> optional() {
            return opt(text());
        }

        List<String> texts() {
            int n = in.getInt();
            List<String> out = new ArrayList<>(n);
            for (int i = 0; i < n; i++) out.add(text());
            return Immutable.list(out);
        }

        OptionalInt integer() {
            return integer(in.getLong());
        }

        static OptionalInt integer(long v) {
            return v >= 0 && v <= Integer.MAX_VALUE ? OptionalInt.of((int) v) : OptionalInt.empty();
        }

        OptionalLong wide(long v) {
            return v >= 0 ? OptionalLong.of(v) : OptionalLong.empty();
        }

        static OptionalDouble scaled(long v, double per) {
            return v >= 0 ? OptionalDouble.of(v / per) : OptionalDouble.empty();
        }
    }
}
