# Appends the empty payload trailer (length 0 as 8 little-endian bytes, then "TVNDATA\0") to FILE.
file(SIZE "${FILE}" size)
math(EXPR start "${size} - 16")
if(start GREATER 0)
  file(READ "${FILE}" tail OFFSET ${start} LIMIT 16 HEX)
  if(tail STREQUAL "000000000000000054564e4441544100")
    return()
  endif()
endif()
# CMake cannot write NUL bytes itself; printf can.
execute_process(COMMAND sh -c "printf '\\000\\000\\000\\000\\000\\000\\000\\000TVNDATA\\000' >> \"$0\"" "${FILE}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not append the empty payload to ${FILE}")
endif()
