# The codec libraries of the plug-in modules, found once for the whole tree
# (the modules, their tests and the benchmarks use them). Each module is built
# when pkg-config finds its library; an option turns it off.
include_guard(GLOBAL)

# orvi_find_codec(<VAR> <pkg-config module> <option> <description>)
# defines the option ORVI_WITH_<option>, on when the library is found, and the
# imported target PkgConfig::<VAR>.
macro(orvi_find_codec var module option description)
  pkg_check_modules(${var} IMPORTED_TARGET GLOBAL ${module})
  option(ORVI_WITH_${option} "${description}" ${${var}_FOUND})
  if(ORVI_WITH_${option} AND NOT ${var}_FOUND)
    message(FATAL_ERROR "ORVI_WITH_${option} is on, but pkg-config finds no ${module}")
  endif()
endmacro()

orvi_find_codec(LIBDE265 libde265 LIBDE265 "Build the HEVC decoder plug-in on libde265")
orvi_find_codec(X265 x265 X265 "Build the HEVC encoder plug-in on x265")
orvi_find_codec(LIBAVCODEC "libavcodec;libavutil" LIBAVCODEC "Build the HEVC decoder plug-in on FFmpeg's libavcodec")
orvi_find_codec(DAV1D dav1d DAV1D "Build the AV1 decoder plug-in on dav1d")
orvi_find_codec(AOM aom AOM "Build the AV1 decoder and encoder plug-ins on libaom")
orvi_find_codec(LIBJPEG libjpeg LIBJPEG "Build the JPEG plug-ins on libjpeg-turbo")
orvi_find_codec(OPENH264 openh264 OPENH264 "Build the AVC plug-ins on openh264")
orvi_find_codec(OPENJPEG "libopenjp2>=2.5" OPENJPEG "Build the OpenJPEG JPEG 2000 decoder and encoder modules")

# Debian's openjph.pc names no include or library directory, so the library
# and its headers are looked up directly.
find_path(OPENJPH_INCLUDE_DIR openjph/ojph_codestream.h)
find_library(OPENJPH_LIBRARY openjph)
if(OPENJPH_INCLUDE_DIR AND OPENJPH_LIBRARY)
  set(OPENJPH_FOUND ON)
  add_library(OpenJPH::OpenJPH UNKNOWN IMPORTED GLOBAL)
  set_target_properties(OpenJPH::OpenJPH PROPERTIES IMPORTED_LOCATION ${OPENJPH_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OPENJPH_INCLUDE_DIR})
else()
  set(OPENJPH_FOUND OFF)
endif()
option(ORVI_WITH_OPENJPH "Build the OpenJPH HTJ2K encoder module" ${OPENJPH_FOUND})
if(ORVI_WITH_OPENJPH AND NOT OPENJPH_FOUND)
  message(FATAL_ERROR "ORVI_WITH_OPENJPH is on, but OpenJPH is not found")
endif()
