# Warnings are set per target, so that nothing leaks into code we do not own.
function(pemaro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
endfunction()

# The plain C++ core must never pick up Qt's moc or its headers.
function(pemaro_plain_cxx target)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  pemaro_warnings(${target})
endfunction()
