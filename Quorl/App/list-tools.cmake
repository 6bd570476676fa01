# Writes the tool definitions quorl-mcp prints (`--list-tools`) to OUTPUT: the list the application
# reads for its built-in library server.
execute_process(COMMAND ${PROGRAM} --list-tools OUTPUT_FILE ${OUTPUT}.partial
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.partial)
  message(FATAL_ERROR "${PROGRAM} --list-tools failed: ${status}")
endif()
file(RENAME ${OUTPUT}.partial ${OUTPUT})
