# Warnings are set per target, so that nothing leaks into code we do not own.
function(pemaro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    # GCC 12 reports std::variant's storage as maybe-uninitialized when it is moved (a known
    # false positive); clang's -Wuninitialized still checks the same code.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
    # CI builds with PEMARO_WERROR=ON: a new warning fails the run instead of scrolling by.
    $<$<BOOL:${PEMARO_WERROR}>:-Werror>)
endfunction()

# The plain C++ core must never pick up Qt's moc or its headers.
function(pemaro_plain_cxx target)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  pemaro_warnings(${target})
endfunction()
