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
