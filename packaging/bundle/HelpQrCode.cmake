# Draws a help page's steps as a QR code (SVG), so that a screen can show
# them for a phone to keep while the computer restarts. Run as
#   cmake -DPAGE=<page.html> -DOUT=<image.svg> -DQRENCODE=<qrencode> -P HelpQrCode.cmake
# The code holds plain text: the page's title (without the " — Quellon help"
# suffix) and the items of its list with id "steps", numbered. The items are
# plain text in the page, so the code and the page always say the same.
foreach(_var PAGE OUT QRENCODE)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "HelpQrCode.cmake: ${_var} is not set")
  endif()
endforeach()

file(READ "${PAGE}" _html)
string(REGEX MATCH "<title>([^<]*)</title>" _ "${_html}")
set(_title "${CMAKE_MATCH_1}")
string(REGEX REPLACE " — [^—]*$" "" _title "${_title}")
string(REGEX MATCH "<ol id=\"steps\">(.*)</ol>" _ "${_html}")
set(_list "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "<li>[^<]*</li>" _items "${_list}")
if(_title STREQUAL "" OR NOT _items)
  message(FATAL_ERROR "${PAGE}: no <title> or no <ol id=\"steps\"> with plain <li> items")
endif()

set(_text "${_title}")
set(_number 0)
foreach(_item IN LISTS _items)
  math(EXPR _number "${_number} + 1")
  string(REGEX REPLACE "^<li>(.*)</li>$" "\\1" _item "${_item}")
  string(REGEX REPLACE "[ \t\r\n]+" " " _item "${_item}")
  string(APPEND _text "\n${_number}. ${_item}")
endforeach()

get_filename_component(_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${_dir}")
file(WRITE "${OUT}.txt" "${_text}")
# Level L: the fewest modules, so each is larger on screen; a screen shows
# the code sharp, with none of the wear that higher levels are for.
execute_process(
  COMMAND "${QRENCODE}" -t SVG --svg-path -l L -m 2 -r "${OUT}.txt" -o "${OUT}.new"
  RESULT_VARIABLE _result ERROR_VARIABLE _error)
file(REMOVE "${OUT}.txt")
if(NOT _result EQUAL 0)
  file(REMOVE "${OUT}.new")
  message(FATAL_ERROR "qrencode failed (${_result}): ${_error}")
endif()
file(RENAME "${OUT}.new" "${OUT}")
