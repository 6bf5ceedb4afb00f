# The program once more for the updater's tests: the same shell with its
# update settings replaced by a loopback endpoint, a minisign key made for this
# build tree, a test certificate authority (written by the tests) and the
# install helper run by recording stand-ins for pkexec and apt-get. It is never installed or packaged.
find_program(PELLVANE_MINISIGN minisign)
if(NOT PELLVANE_MINISIGN)
  message(WARNING "minisign is missing: the updater's end-to-end tests are not built")
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets WebEngineWidgets WebChannel Network)

set(PELLVANE_UPDATE_E2E_PORT 48443 CACHE STRING "Loopback port of the updater tests' HTTPS server")
set(e2e_dir ${CMAKE_BINARY_DIR}/update-e2e)
file(MAKE_DIRECTORY ${e2e_dir})
if(NOT EXISTS ${e2e_dir}/update.key OR NOT EXISTS ${e2e_dir}/update.pub)
  execute_process(COMMAND ${PELLVANE_MINISIGN} -G -f -W -p ${e2e_dir}/update.pub -s ${e2e_dir}/update.key
                  RESULT_VARIABLE keygen OUTPUT_QUIET ERROR_QUIET)
  if(NOT keygen EQUAL 0)
    message(FATAL_ERROR "minisign could not make the updater tests' key")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${e2e_dir}/update.pub OUTPUT_VARIABLE e2e_pubkey RESULT_VARIABLE encoded)
if(NOT encoded EQUAL 0)
  message(FATAL_ERROR "base64 could not encode the updater tests' public key")
endif()

set(e2e_endpoint "https://127.0.0.1:${PELLVANE_UPDATE_E2E_PORT}/updates/latest.json")
# The installer is the release's install helper (packaging/install-update.in)
# run by a stand-in for pkexec, with stand-ins for apt-get and dpkg-query that
# install into and read a private root, and this build tree's key.
set(e2e_installer ${CMAKE_CURRENT_SOURCE_DIR}/update_fake_installer.sh)
set(PELLVANE_INSTALL_UPDATE_TOOL ${CMAKE_CURRENT_SOURCE_DIR}/update_fake_package_tool.sh)
set(PELLVANE_INSTALL_UPDATE_QUERY ${CMAKE_CURRENT_SOURCE_DIR}/update_fake_package_query.sh)
set(PELLVANE_INSTALL_UPDATE_KEY ${e2e_dir}/update.pub)
set(e2e_helper ${e2e_dir}/install-update)
configure_file(${PROJECT_SOURCE_DIR}/packaging/install-update.in ${e2e_helper} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
qt_add_executable(pellvane_update_e2e ${PROJECT_SOURCE_DIR}/src/shell/main.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/update_e2e_config.cpp)
target_compile_definitions(pellvane_update_e2e PRIVATE
  PELLVANE_E2E_ENDPOINT="${e2e_endpoint}"
  PELLVANE_E2E_PUBKEY="${e2e_pubkey}"
  PELLVANE_E2E_CA_FILE="${e2e_dir}/ca.pem"
  PELLVANE_E2E_INSTALLER="${e2e_installer}"
  PELLVANE_E2E_HELPER="${e2e_helper}"
  PELLVANE_E2E_INACTIVITY_SECONDS=8)
target_link_libraries(pellvane_update_e2e PRIVATE pellvane_shell)
set_target_properties(pellvane_update_e2e PROPERTIES
  OUTPUT_NAME pellvane-update-e2e RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# What the tests need to know of this program.
file(WRITE ${e2e_dir}/config.json "{
  \"program\": \"${CMAKE_BINARY_DIR}/pellvane-update-e2e\",
  \"port\": ${PELLVANE_UPDATE_E2E_PORT},
  \"endpoint\": \"${e2e_endpoint}\",
  \"caFile\": \"${e2e_dir}/ca.pem\",
  \"secretKey\": \"${e2e_dir}/update.key\",
  \"publicKey\": \"${e2e_dir}/update.pub\",
  \"helper\": \"${e2e_helper}\",
  \"inactivitySeconds\": 8
}
")
