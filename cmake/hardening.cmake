# Hardening of every binary of the build (TARVO_HARDENING, on by default),
# as a distribution builds its packages:
#   Linux (ELF)  fortified libc calls where the compiler optimises, a stack
#                protector for every function with an array or an address
#                taken, stack clash probes, control-flow protection (IBT and
#                shadow stack notes) on x86, format strings checked, a
#                read-only relocation table bound at load time, and
#                position-independent executables;
#   Windows (PE) address space randomisation and a non-executable data area
#                (high-entropy randomisation as well for 64-bit images).
# The stages check the results from the outside (readelf, objdump -p), not
# these flags.
option(TARVO_HARDENING "Build with the hardening flags of a distribution" ON)
if(NOT TARVO_HARDENING)
  return()
endif()
include(CheckCCompilerFlag)
include(CheckPIESupported)

add_compile_options(-Wformat -Werror=format-security)

if(WIN32)
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(LINKER:--high-entropy-va)
  endif()
  return()
endif()

add_compile_options(-fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TARVO_HAS${flag}" var)
  check_c_compiler_flag(${flag} ${var})
  if(${var})
    add_compile_options(${flag})
  endif()
endforeach()

# _FORTIFY_SOURCE does nothing without optimisation (and glibc warns about
# it there), and the sanitizers bring their own checked copies of the same
# functions.  Flags that name it already (a distribution's CPPFLAGS) win.
if(NOT TARVO_SANITIZERS AND NOT TARVO_BUILD_FUZZ
   AND NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} $ENV{CPPFLAGS}" MATCHES "_FORTIFY_SOURCE")
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options($<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
