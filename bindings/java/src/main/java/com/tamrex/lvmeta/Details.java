package com.tamrex.lvmeta;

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
     * @param imdbId its IMDb id (OMDb's seasons give it)
     * @param runtimeMinutes its runtime
     * @param rating 0-10; empty without votes
     * @param voteCount its votes
     */
    public record EpisodeInfo(OptionalInt season, OptionalInt number, Optional<String> name,
                              Optional<String> overview, Optional<String> airDate, Optional<String> stillPath,
                              Optional<String> imdbId, OptionalInt runtimeMinutes, OptionalDouble rating, OptionalLong voteCount) {}

    /** The details part of a result, as the glue packs it: fields, name lists, credits and seasons. */
    static final class Parts {
        final String[] texts = new String[14];
        final long[] numbers = new long[12];
        final List<List<String>> lists = new ArrayList<>();
        List<Credit> cast, crew;
        List<ShowSeason> seasons;

        static Parts read(Answer in) {
            Parts p = new Parts();
            for (int i = 0; i < p.texts.length; i++) p.texts[i] = in.text();
            for (int i = 0; i < p.numbers.length; i++) p.numbers[i] = in.number();
            for (int l = 0; l < 5; l++) p.lists.add(in.texts());
            p.cast = credits(in);
            p.crew = credits(in);
            int seasonCount = in.count();
            List<ShowSeason> seasons = new ArrayList<>(seasonCount);
            for (int i = 0; i < seasonCount; i++) {
                Optional<String> name = in.optional(), air = in.optional(), overview = in.optional(),
                    poster = in.optional();
                seasons.add(new ShowSeason(in.integer(), name, air, overview, poster, in.integer()));
                in.number();  // the season's id
            }
            p.seasons = Immutable.list(seasons);
            return p;
        }
    }

    /** The details of a call's result; a result without them is an answer the binding cannot read. */
    static Details from(Answer a, String service) {
        Parts p = a.details;
        if (p == null)
            throw new BadAnswerException(BadAnswerException.BAD_ANSWER,
                                         service + " answered without the details asked for");
        String[] t = p.texts;
        long[] n = p.numbers;
        return new Details(t[0], wide(n[0]), opt(t[1]), opt(t[2]), opt(t[3]), opt(t[4]), opt(t[5]),
                           opt(t[6]), opt(t[7]), opt(t[8]), opt(t[9]), opt(t[10]), opt(t[11]), opt(t[12]),
                           opt(t[13]), wide(n[6]), Answer.integer(n[1]), Answer.integer(n[2]),
                           scaled(n[3], 100), wide(n[4]), scaled(n[5], 10),
                           n[7] < 0 ? Optional.empty() : Optional.of(n[7] != 0), Answer.integer(n[8]),
                           Answer.integer(n[9]), Answer.integer(n[10]), Answer.integer(n[11]),
                           p.lists.get(0), p.lists.get(1), p.lists.get(2), p.lists.get(3), p.lists.get(4),
                           p.cast, p.crew, p.seasons, a.episodes, a.nextEpisode, a.warnings);
    }

    private static List<Credit> credits(Answer in) {
        int count = in.count();
        List<Credit> out = new ArrayList<>(count);
        for (int i = 0; i < count; i++) {
            String name = in.text();
            Optional<String> role = in.optional(), department = in.optional(), profile = in.optional();
            out.add(new Credit(name, role, department, profile, in.wide(), in.integer()));
        }
        return Immutable.list(out);
    }

    private static Optional<String> opt(String s) {
        return s.isEmpty() ? Optional.empty() : Optional.of(s);
    }

    private static OptionalLong wide(long v) {
        return v >= 0 ? OptionalLong.of(v) : OptionalLong.empty();
    }

    static OptionalDouble scaled(long v, double per) {
        return v >= 0 ? OptionalDouble.of(v / per) : OptionalDouble.empty();
    }
}
