# What gets shipped, the command and the core library linked into it, is built
# with the hardening Debian builds every package with, and so that two builds of
# one commit give the same bytes wherever they ran. Every flag is checked first:
# cross compilers and MinGW lack some of them, and a flag a compiler only warns
# about would stop a build with TIDY_WORDS_WERROR.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(TIDY_WORDS_SHIPPED_COMPILE_OPTIONS)
set(TIDY_WORDS_SHIPPED_LINK_OPTIONS)
# Whether the command gets fortified C library calls; the hardening test is
# told when it does not.
set(TIDY_WORDS_FORTIFIED OFF)

macro(tidy_words_check_flag flag variable)
  set(CMAKE_REQUIRED_FLAGS -Werror)
  check_cxx_compiler_flag("${flag}" ${variable})
  unset(CMAKE_REQUIRED_FLAGS)
endmacro()

macro(tidy_words_add_if_supported flag)
  string(MAKE_C_IDENTIFIER "TIDY_WORDS_HAS${flag}" supported)
  tidy_words_check_flag("${flag}" ${supported})
  if(${supported})
    list(APPEND TIDY_WORDS_SHIPPED_COMPILE_OPTIONS "${flag}")
  endif()
endmacro()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # A distribution's own choice of these, in its CXXFLAGS, is kept: a target's
  # options come after CMAKE_CXX_FLAGS and would override it. MinGW's stack
  # protector and fortified calls live in libssp, a DLL that the command would
  # then need beside it, so a Windows build goes without them.
  if(NOT WIN32 AND NOT CMAKE_CXX_FLAGS MATCHES "-f(no-)?stack-protector")
    tidy_words_add_if_supported(-fstack-protector-strong)
  endif()
  # MinGW's GCC 12 stops with an internal error in its SEH unwind tables on
  # this, and Windows' code probes each page of a large frame already.
  if(NOT WIN32)
    tidy_words_add_if_supported(-fstack-clash-protection)
  endif()
  # Control-flow marks are ELF's, read by the loader.
  if(NOT WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    tidy_words_add_if_supported(-fcf-protection)
  elseif(NOT WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    tidy_words_add_if_supported(-mbranch-protection=standard)
  endif()

  # _FORTIFY_SOURCE needs optimisation (glibc warns without it), and it hides
  # the calls it checks from the sanitizers' interceptors. Where the compiler
  # defines it already, as some distributions' do, it is set again rather than
  # redefined, which is a warning. The check links a call that gets checked, so
  # a C library without the checking functions is caught too.
  if(NOT WIN32 AND NOT TIDY_WORDS_SANITIZE AND NOT TIDY_WORDS_TSAN AND NOT TIDY_WORDS_FUZZ
     AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -Werror")
    check_cxx_source_compiles([[
      #include <cstring>
      char buffer[8];
      int main(int argc, char** argv) {
        std::memcpy(buffer, argv[0], static_cast<unsigned>(argc));
        return buffer[0];
      }]] TIDY_WORDS_HAS_FORTIFY_SOURCE)
    unset(CMAKE_REQUIRED_FLAGS)
    if(TIDY_WORDS_HAS_FORTIFY_SOURCE)
      list(APPEND TIDY_WORDS_SHIPPED_COMPILE_OPTIONS
        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
      if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
        set(TIDY_WORDS_FORTIFIED ON)
      endif()
    endif()
  endif()

  # Relocations made read-only once resolved, all of them at start. ELF only.
  if(NOT WIN32 AND NOT APPLE)
    check_linker_flag(CXX "LINKER:-z,relro,-z,now" TIDY_WORDS_HAS_RELRO_NOW)
    if(TIDY_WORDS_HAS_RELRO_NOW)
      list(APPEND TIDY_WORDS_SHIPPED_LINK_OPTIONS "LINKER:-z,relro,-z,now")
    endif()
  endif()

  # A PE file's header holds the time it was linked, which GNU ld takes from
  # SOURCE_DATE_EPOCH when it is set and from the clock when not, so that two
  # builds of one commit without it differ there. Windows runs the program
  # whatever it says; zero is the same everywhere.
  if(WIN32)
    check_linker_flag(CXX "LINKER:--no-insert-timestamp" TIDY_WORDS_HAS_NO_INSERT_TIMESTAMP)
    if(TIDY_WORDS_HAS_NO_INSERT_TIMESTAMP)
      list(APPEND TIDY_WORDS_SHIPPED_LINK_OPTIONS "LINKER:--no-insert-timestamp")
    endif()
  endif()

  # No path of the machine that built it: the sources as ./, the build tree
  # (the generated table, and the compiler's working directory in the debug
  # information, which the build-id covers) as build/. The build tree comes
  # last because it may lie inside the sources: GCC takes the last match,
  # Clang the longest.
  tidy_words_check_flag(-ffile-prefix-map=/from=to TIDY_WORDS_HAS_FILE_PREFIX_MAP)
  if(TIDY_WORDS_HAS_FILE_PREFIX_MAP)
    list(APPEND TIDY_WORDS_SHIPPED_COMPILE_OPTIONS
      -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
  endif()
endif()

# Position-independent, for address-space randomisation: -pie where the
# toolchain can link it (CMake adds it to an executable with the property).
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(STATUS "The command is not position-independent: ${pie_output}")
endif()

function(tidy_words_shipped_options target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    if(CMAKE_CXX_LINK_PIE_SUPPORTED)
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    target_link_options(${target} PRIVATE ${TIDY_WORDS_SHIPPED_LINK_OPTIONS})
  elseif(CMAKE_CXX_LINK_PIE_SUPPORTED)
    # A static library only ever goes into an executable, so -fPIE rather
    # than the -fPIC the property would give: with -fPIE the compiler may
    # assume that no function of it is interposed, and inline it.
    target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  target_compile_options(${target} PRIVATE ${TIDY_WORDS_SHIPPED_COMPILE_OPTIONS})
endfunction()
