# OpenSSL's libcrypto (AES-GCM, AES-CTR and PBKDF2 for password packages; on
# Linux also SHA-1 and Base64): the system's on Linux, the static build of
# scripts/windows-deps.sh (through pkg-config) for Windows.
function(pellvane_link_crypto target)
  if(WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
    target_link_libraries(${target} PRIVATE PkgConfig::LIBCRYPTO)
  else()
    find_package(OpenSSL REQUIRED COMPONENTS Crypto)
    target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
  endif()
endfunction()
