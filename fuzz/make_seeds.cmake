# Writes the seed corpora of the fuzz targets into OUT, one folder per
# target, from the services' sample answers in FIXTURES:
#   cmake -DFIXTURES=<fixtures> -DOUT=<folder> -P make_seeds.cmake
# An answer seed is an operation byte and a status byte (see
# fuzz_support.h) followed by a sample answer, for every operation of the
# sample's service, on an empty store ('0': status 200) and on a filled one
# ('8': status 200 after a prefill); error samples also go out with the
# error statuses. The URL target gets a few argument sets written here.
cmake_minimum_required(VERSION 3.22)

file(REMOVE_RECURSE "${OUT}")

# answer_seeds(<target> <fixture prefix> <operation count>)
function(answer_seeds target prefix nops)
  set(dir "${OUT}/${target}")
  file(MAKE_DIRECTORY "${dir}")
  file(GLOB samples "${FIXTURES}/${prefix}*.json")
  math(EXPR last "${nops} - 1")
  foreach(sample IN LISTS samples)
    get_filename_component(stem "${sample}" NAME_WE)
    file(READ "${sample}" body)
    set(statuses 0 8)
    if(stem MATCHES "error")
      list(APPEND statuses 4 5 6 7)
    endif()
    foreach(op RANGE ${last})
      foreach(status IN LISTS statuses)
        file(WRITE "${dir}/${stem}.op${op}.s${status}" "${op}${status}${body}")
      endforeach()
    endforeach()
  endforeach()
  # Answers no service sends but every parser meets.
  set(i 0)
  foreach(body "" "{}" "[]" "null" "{\"results\":{}}" "{\"results\":[1,\"x\",null,[]]}")
    foreach(op RANGE ${last})
      file(WRITE "${dir}/edge${i}.op${op}" "${op}0${body}")
    endforeach()
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()

answer_seeds(fuzz_tmdb_answer tmdb_ 9)
answer_seeds(fuzz_tmdb_details_answer tmdb_ 5)
answer_seeds(fuzz_omdb_answer omdb_ 3)
answer_seeds(fuzz_itunes_answer itunes_ 3)

# URL inputs: eight number bytes, then query, IMDb id, key, language,
# media, country, image path, image size and title, one a line.
set(dir "${OUT}/fuzz_url_inputs")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/plain"
  "11111111game of thrones\ntt0903747\nk3y-fuzz\nde-DE\npodcast\nUS\n/abc.jpg\nw500\nThe Matrix\n")
file(WRITE "${dir}/reserved"
  "22622121a+b&c=d /?#[]@ é\ntt0185906\napi_key=x&apikey=y\n\nmovie\nGB\nrel.png\n\nBearer tok\n")
file(WRITE "${dir}/out_of_range" "33333333\n\n\n\n\n\n\n\n\n")
file(WRITE "${dir}/key_in_query"
  "77777777FUZZKEY7q\nFUZZKEY7q\nFUZZKEY7q\nFUZZKEY7q\n\n\n/FUZZKEY7q\n\nFUZZKEY7q\n")
string(REPEAT "%" 700 long_query)
string(REPEAT "tt" 300 long_id)
string(REPEAT "ké" 400 long_key)
string(REPEAT "/p" 600 long_path)
file(WRITE "${dir}/long"
  "44444444${long_query}\n${long_id}\n${long_key}\n${long_key}\n${long_query}\n${long_query}\n${long_path}\n${long_id}\n${long_query}\n")

# Cache rows: origin, status, body, etag, last_modified, stored_at and
# fresh_until (ms from now), lifetime, size, then "answer advance revalidate"
# and the usage count (see fuzz_cache_rows.cpp).
set(dir "${OUT}/fuzz_cache_rows")
file(MAKE_DIRECTORY "${dir}")
set(row_good "thttps://api.themoviedb.org:443\ni200\nb{\"id\":1}\nt\"v1\"\nn\ni-1000\ni59000\ni60\nd")
file(WRITE "${dir}/fresh" "${row_good}\n200 0 0\n")
file(WRITE "${dir}/revalidated" "${row_good}\n304 120 0\n")
file(WRITE "${dir}/refreshed_no_validator"
  "thttps://api.themoviedb.org:443\ni200\nb{}\nn\nn\ni-1000\ni0\ni0\nd\n304 0 1\n")
file(WRITE "${dir}/stale_in_bound" "${row_good}\n0 3600 0\n")
file(WRITE "${dir}/stale_past_bound" "${row_good}\n503 700000 0\n")
file(WRITE "${dir}/status_304" "thttps://api.themoviedb.org:443\ni304\nb{}\nn\nn\ni0\ni60000\ni60\nd\n0 0 0\n")
file(WRITE "${dir}/status_999" "thttps://api.themoviedb.org:443\ni999\nb{}\nn\nn\ni0\ni60000\ni60\nd\n0 0 0\n")
file(WRITE "${dir}/body_over_cap"
  "thttps://api.themoviedb.org:443\ni200\nz16777217\nn\nn\ni0\ni60000\ni60\nd\n200 0 0\n")
file(WRITE "${dir}/body_text" "thttps://api.themoviedb.org:443\ni200\nt{}\nn\nn\ni0\ni60000\ni60\nd\n0 0 0\n")
file(WRITE "${dir}/size_lies" "thttps://api.themoviedb.org:443\ni200\nb{}\nn\nn\ni0\ni60000\ni60\ni-9000000000000000000\n200 0 0\n")
file(WRITE "${dir}/usage_huge" "${row_good}\n200 100 1\ni9000000000000000000\n")
file(WRITE "${dir}/future_stored" "${row_good}\n0 -86400 0\n")
file(WRITE "${dir}/other_origin" "thttp://127.0.0.1:8080\ni200\nb{}\nn\nn\ni0\ni60000\ni60\nd\n0 0 0\n")
file(WRITE "${dir}/types_wrong" "i443\nt200\nr1.5\nb\"\r\n\"\nr2.0\nt-1\nn\ni-5\nr3\n0 0 0\n")
# Batch lines: a key on the first line, then the line.
set(dir "${OUT}/fuzz_batch_line")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/plain" "k3y-fuzz-1\ntmdb search \"game of thrones\" --page 2\n")
file(WRITE "${dir}/quotes" "\nomdb title 'It'\\''s' \"a \\\"b\\\" \\$c\" d\\ e # rest\n")
file(WRITE "${dir}/open_quote" "\ntmdb search 'game of\n")
file(WRITE "${dir}/trailing_backslash" "\ntmdb search x\\")
file(WRITE "${dir}/control" "\ntmdb search \"x\ty\"\r\n")
file(WRITE "${dir}/key_echo" "SECRETKEY\ntmdb search SECRETKEY https://h/?api_key=SECRETKEY&apikey=S%45CRETKEY\n")
file(WRITE "${dir}/mask_keys" "***\ntmdb search '***' * ** ****\n")
file(WRITE "${dir}/empty_words" "\n'' \"\" x''y\n")

# Names: one of each shape the parser reads, and a few it must survive.
set(dir "${OUT}/fuzz_name_parse")
file(MAKE_DIRECTORY "${dir}")
set(names
  "Game.of.Thrones.S01E05.720p.HDTV.x264-CTU.mkv"
  "Movies/Dark City (1998)/Dark.City.(1998).DC.BDRip.720p.DTS.X264-CHD.mkv"
  "Show Name/Season 2/03 - Title.mkv"
  "C:\\Media\\Show\\Season 1\\Show.1x01-02.avi"
  "[Group] Show - 03v2 [720p][ABCD1234].mkv"
  "Mad.Men.S03E01-E04.720p.mkv"
  "Joker (2019) [tmdbid-475557] {tmdb-1} [tmdbid=2] tt7286456.mkv"
  "www.Site.org - The.Office.US.S05E14.mkv"
  "Daily.Show.2015.07.22.Guest.720p.mkv"
  "Show.Name.-.Temporada.1.720p.HDTV.x264[Cap.102_104]SPANISH"
  "../../a/./b//c\\..\\d.mkv"
  "Simpsons, The - 12x08.avi"
  "Show.S01E01-E999999.mkv")
set(i 0)
foreach(name IN LISTS names)
  file(WRITE "${dir}/name${i}" "${name}")
  math(EXPR i "${i} + 1")
endforeach()
string(REPEAT "S01E01-" 300 many_markers)
string(REPEAT "a/" 2000 deep)
string(REPEAT "[(" 600 open_groups)
file(WRITE "${dir}/many_markers" "Show.${many_markers}.mkv")
file(WRITE "${dir}/deep" "${deep}Show.S01E01.mkv")
file(WRITE "${dir}/open_groups" "Title ${open_groups} 2001")

# Identification: a name, then the answer to its searches, its season
# lookups and its details or /find lookups (a status selector, then the
# body; '0' is 200, '2' 404, '4' 429, '5' 401). The catalogue's traps
# first, then the sample answers.
set(dir "${OUT}/fuzz_identify")
file(MAKE_DIRECTORY "${dir}")
set(dunes [=[{"page":1,"results":[{"id":1,"title":"Dune","release_date":"1984-06-01","popularity":20},{"id":2,"title":"Dune","release_date":"2021-06-01","popularity":90}],"total_pages":1,"total_results":2}]=])
set(offices [=[{"page":1,"results":[{"id":102,"name":"The Office","first_air_date":"2005-03-24","popularity":80},{"id":103,"name":"The Office","first_air_date":"2001-07-09","popularity":40}]}]=])
set(office_s1 [=[{"season_number":1,"episodes":[{"id":1,"episode_number":1,"name":"Pilot"},{"id":2,"episode_number":2,"name":"Diversity Day"}]}]=])
set(fargos [=[{"page":1,"results":[{"id":3,"media_type":"movie","title":"Fargo","release_date":"1996-03-08","popularity":30},{"id":101,"media_type":"tv","name":"Fargo","first_air_date":"2014-04-15","popularity":60},{"id":9,"media_type":"person","name":"Fargo Man"}]}]=])
set(toys [=[{"page":1,"results":[{"id":6,"title":"Toy Story","release_date":"1995-11-22","popularity":70},{"id":7,"title":"Toy Story 2","release_date":"1999-11-24","popularity":60},{"id":8,"title":"Toy Story 3","release_date":"2010-06-16","popularity":65}]}]=])
set(amelie [=[{"page":1,"results":[{"id":10,"title":"Amélie","original_title":"Le Fabuleux Destin d'Amélie Poulain","release_date":"2001-04-25","popularity":25}]}]=])
set(heat [=[{"id":18,"title":"Heat","release_date":"1995-12-15"}]=])
set(spirited [=[{"movie_results":[{"id":17,"title":"Spirited Away","release_date":"2001-07-20"}],"tv_results":[],"person_results":[]}]=])
file(WRITE "${dir}/remake_no_year" "Dune.mkv\n0${dunes}\n")
file(WRITE "${dir}/remake_folder_year" "Dune (2021)/Dune.2160p.WEB-DL.mkv\n0${dunes}\n")
file(WRITE "${dir}/two_shows_episode" "The.Office.S01E02.mkv\n0${offices}\n0${office_s1}\n")
file(WRITE "${dir}/film_or_show" "Fargo.mkv\n0${fargos}\n")
file(WRITE "${dir}/sequels" "Toy.Story.2.1999.mkv\n0${toys}\n")
file(WRITE "${dir}/original_title" "Le.Fabuleux.Destin.d.Amelie.Poulain.2001.mkv\n0${amelie}\n")
file(WRITE "${dir}/tmdb_hint" "Heat [tmdbid-18].mkv\n2{}\n2{}\n0${heat}\n")
file(WRITE "${dir}/imdb_hint" "Spirited.Away.tt0245429.mkv\n2{}\n2{}\n0${spirited}\n")
file(WRITE "${dir}/stale_hint" "Heat (1995) {tmdb-999}.mkv\n0{\"results\":[]}\n2{}\n2{}\n")
file(WRITE "${dir}/season_missing" "The.Office.S07E01.mkv\n0${offices}\n2{}\n")
file(WRITE "${dir}/rejected_key" "Dune.2021.mkv\n5{\"status_code\":7,\"status_message\":\"Invalid API key\"}\n")
file(WRITE "${dir}/rate_limited" "The.Office.S01E01.mkv\n0${offices}\n4{}\n")
file(WRITE "${dir}/no_title" "1080p.x264.mkv\n0${dunes}\n")
set(i 0)
foreach(pair
    "Game.of.Thrones.S01E01.720p.mkv|tmdb_search_multi_game_of_thrones|tmdb_tv_season_1399_s0_specials|tmdb_tv_details_1399"
    "Game of Thrones/Season 0/Game.of.Thrones.S00E01.mkv|tmdb_search_multi_game_of_thrones|tmdb_tv_season_1399_s0_specials|tmdb_find_imdb_tt0903747_tv"
    "Star.Wars.mkv|tmdb_search_multi_star_wars_person_collection|tmdb_tv_season_1396_s2_append|tmdb_movie_details_348"
    "Breaking Bad [tmdbid-1396]/Breaking.Bad.S02E01.mkv|tmdb_discover_tv|tmdb_tv_season_1396_s2_append|tmdb_tv_details_2_nulls_minified"
    "Movie.2020.mkv|tmdb_discover_movie_year_2020|tmdb_error_404_resource_not_found|tmdb_movie_details_550")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 name)
  set(content "${name}")
  foreach(part 1 2 3)
    list(GET parts ${part} sample)
    file(READ "${FIXTURES}/${sample}.json" body)
    string(REPLACE "\r" " " body "${body}")
    string(REPLACE "\n" " " body "${body}")
    string(APPEND content "\n0${body}")
  endforeach()
  file(WRITE "${dir}/sample${i}" "${content}\n")
  math(EXPR i "${i} + 1")
endforeach()
