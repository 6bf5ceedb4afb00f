# Runs the page build (npm run build in ui/) with a clear message when the page
# project's dependencies are not installed.
if(NOT EXISTS ${UI_DIR}/node_modules)
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/install-deps.sh first")
endif()
execute_process(COMMAND ${NPM} run build --silent
                WORKING_DIRECTORY ${UI_DIR}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page build failed (npm run build in ui/, status ${rc})")
endif()
if(NOT EXISTS ${UI_DIR}/dist/index.html)
  message(FATAL_ERROR "the page build wrote no ui/dist/index.html")
endif()
