# Writes the main window's form file from its text (Main.dfm.in) and the
# about dialog's sound, so the sound is kept once, in sounds/about.wav.
#   cmake -DFORM=Main.dfm.in -DSOUND=about.wav -DOUT=Main.dfm -P WriteForm.cmake
# The sound goes where the text says @AboutWaveData@, laid out as the form
# writer lays out a binary property (platform/classes/FormStream.cpp): upper-case
# hexadecimal, 32 bytes a line, each line two spaces deeper than the "Data"
# property it belongs to. The about test compares the result with what the
# writer makes of the components, so any other layout fails there.

foreach(arg FORM SOUND OUT)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "WriteForm.cmake: -D${arg}=... is missing")
  endif()
endforeach()

set(indent "      ")  # the about dialog's properties sit four spaces deep
file(READ "${SOUND}" hex HEX)
string(TOUPPER "${hex}" hex)
string(LENGTH "${hex}" total)
math(EXPR tail "${total} % 64")
math(EXPR whole "${total} - ${tail}")
string(SUBSTRING "${hex}" ${whole} -1 last)
string(SUBSTRING "${hex}" 0 ${whole} hex)
# One pass over the whole lines; the regular expressions here know no {64}.
string(REPEAT "." 64 line)
string(REGEX REPLACE "(${line})" "\n${indent}\\1" AboutWaveData "${hex}")
if(tail GREATER 0)
  string(APPEND AboutWaveData "\n${indent}${last}")
endif()

configure_file("${FORM}" "${OUT}" @ONLY)
