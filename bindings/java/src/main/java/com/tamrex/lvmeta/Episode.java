package com.tamrex.lvmeta;

/**
 * An episode's place in its show.
 *
 * @param season the season number
 * @param number the episode number within the season
 */
public record Episode(int season, int number) {}
