# One interface target carries the language level, warnings, hardening and
# Qt's string-safety defines for every target of the project.
add_library(pellvane_options INTERFACE)
target_compile_features(pellvane_options INTERFACE cxx_std_20)
set_target_properties(pellvane_options PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)

target_compile_options(pellvane_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wimplicit-fallthrough -Wformat=2
  $<$<BOOL:${PELLVANE_WERROR}>:-Werror>)
if(WIN32)
  # MinGW: the PE counterparts of the ELF hardening below (ASLR, DEP).
  target_link_options(pellvane_options INTERFACE -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
else()
  target_compile_options(pellvane_options INTERFACE
    -fstack-protector-strong -fstack-clash-protection -fcf-protection)
endif()

target_compile_definitions(pellvane_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)

if(NOT WIN32)
  target_link_options(pellvane_options INTERFACE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endif()

if(PELLVANE_SANITIZE)
  target_compile_options(pellvane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(pellvane_options INTERFACE -fsanitize=address,undefined)
elseif(NOT WIN32)
  # _FORTIFY_SOURCE needs optimisation and does not mix with the sanitizers.
  target_compile_definitions(pellvane_options INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
