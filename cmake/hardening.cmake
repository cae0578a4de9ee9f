# The hardening that Debian builds its packages with (dpkg-buildflags), for every target of the
# project through one INTERFACE target: checked buffer functions, a stack protector, and
# relocations made read-only at start-up. The sanitizer and fuzz builds go without it (the
# sanitizers bring their own checks), and so does Windows, where the checked functions need a
# library of their own.
option(DRAVEL_HARDENING "Build with the hardening flags of Debian's packages" ON)
add_library(dravel_hardening INTERFACE)
if(DRAVEL_HARDENING AND NOT WIN32 AND NOT DRAVEL_SANITIZE AND NOT DRAVEL_FUZZ
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(dravel_hardening INTERFACE
    -fstack-protector-strong
    # The checked functions need the optimiser; a Debug build would only be warned.
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  target_link_options(dravel_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()
