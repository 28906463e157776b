# The tests, built when TAMRISK_TESTS is on (included by CMakeLists.txt).

if(TAMRISK_TESTS)
  enable_testing()
  if(CMAKE_CROSSCOMPILING)
    # No GoogleTest is installed for the target: build it from its sources (Debian's
    # googletest package puts them in /usr/src/googletest).
    set(TAMRISK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest's sources, built for the target when cross-compiling")
    if(NOT EXISTS ${TAMRISK_GTEST_SOURCE_DIR}/CMakeLists.txt)
      message(FATAL_ERROR "No GoogleTest sources in TAMRISK_GTEST_SOURCE_DIR "
        "(${TAMRISK_GTEST_SOURCE_DIR}): install Debian's googletest package, or set "
        "-DTAMRISK_GTEST_SOURCE_DIR to a GoogleTest source tree, or -DTAMRISK_TESTS=OFF")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${TAMRISK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()

  # Cross-built tests run under Wine, which finds the Linux file system on drive Z:.
  set(test_drive "")
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set(test_drive "Z:")
  endif()
  add_executable(tamrisk_tests
    src/console_test.cpp
    src/params_test.cpp
    src/tamrisk_test.cpp
    src/common/bytes_test.cpp
    src/platform/command_line_test.cpp
    src/common/large_block_test.cpp
    src/common/string_list_test.cpp
    src/scan/dir_listing_test.cpp
    src/scan/res_name_test.cpp
    src/listing/list_file_test.cpp
    src/listing/name_check_test.cpp
    src/listing/repeated_names_test.cpp
    src/platform/list_way_test.cpp
    src/listing/sections_test.cpp
    tests/end_to_end_test.cpp
    tests/support/model_rounds.cpp
    tests/support/temp_folder.cpp
  )
  if(WIN32)
    target_sources(tamrisk_tests PRIVATE
      src/platform/win32/files_test.cpp
      src/platform/win32/process_test.cpp
      tests/support/win32/run_process.cpp
    )
    # A writer that never finishes its list, for the test that kills one.
    add_executable(slow_writer tests/support/win32/slow_writer.cpp)
    target_link_libraries(slow_writer PRIVATE tamrisk_core)
    add_dependencies(tamrisk_tests slow_writer)
    target_compile_definitions(tamrisk_tests PRIVATE
      TAMRISK_SLOW_WRITER="${test_drive}$<TARGET_FILE:slow_writer>")
  else()
    target_sources(tamrisk_tests PRIVATE
      src/platform/posix/errors_test.cpp
      src/platform/posix/paths_test.cpp
      src/platform/posix/folders/dir_search_refusals_test.cpp
      src/platform/posix/folders/dir_search_test.cpp
      src/platform/posix/folders/folder_test.cpp
      src/platform/posix/folders/read_ahead_entries_test.cpp
      src/platform/posix/folders/read_ahead_takes_test.cpp
      src/platform/posix/folders/read_ahead_test.cpp
      src/platform/posix/list/background_writer_test.cpp
      src/platform/posix/list/files_attributes_test.cpp
      src/platform/posix/list/files_before_commit_test.cpp
      src/platform/posix/list/files_hostile_names_test.cpp
      src/platform/posix/list/files_test.cpp
      src/platform/posix/list/path_walk_test.cpp
      src/platform/posix/process/memory_test.cpp
      src/platform/posix/process/process_test.cpp
      tests/posix/end_to_end_test.cpp
      tests/posix/every_route_test.cpp
      tests/posix/hindered_reads_test.cpp
      tests/posix/hindered_runs_test.cpp
      tests/posix/hostile_paths_test.cpp
      tests/posix/list_calls_test.cpp
      tests/posix/planted_links_test.cpp
      tests/posix/reference_listers_test.cpp
      tests/posix/report_address_test.cpp
      tests/posix/resource_limits_test.cpp
      tests/posix/swapped_links_test.cpp
      tests/posix/where_the_list_lands_test.cpp
      tests/posix/writing_the_list_test.cpp
      tests/support/posix/failing_run.cpp
      tests/support/posix/other_user.cpp
      tests/support/posix/run_process.cpp
    )
  endif()
  if(NOT WIN32)
    # A preloaded library that fails one system call of the binary, for end-to-end tests.
    enable_language(C)
    add_library(fail_shim SHARED tests/support/posix/fail_shim.c)
    target_link_libraries(fail_shim PRIVATE ${CMAKE_DL_LIBS})
    add_dependencies(tamrisk_tests fail_shim best_lister)
    target_compile_definitions(tamrisk_tests PRIVATE TAMRISK_FAIL_SHIM="$<TARGET_FILE:fail_shim>"
    $<$<BOOL:${TAMRISK_STATIC}>:TAMRISK_STATIC>
    TAMRISK_BEST_LISTER="$<TARGET_FILE:best_lister>"
    TAMRISK_PEER="${CMAKE_SOURCE_DIR}/bench/peer.py")
  endif()
  target_include_directories(tamrisk_tests PRIVATE tests)
  target_link_libraries(tamrisk_tests PRIVATE tamrisk_core GTest::gtest_main)
  target_compile_definitions(tamrisk_tests PRIVATE
    TAMRISK_BINARY="${test_drive}$<TARGET_FILE:tamrisk>")
  add_dependencies(tamrisk_tests tamrisk)
  if(TAMRISK_TSAN)
    # ThreadSanitizer does not start where the kernel spreads mappings wider than it expects
    # (vm.mmap_rnd_bits above 28: "unexpected memory mapping"). Where setarch may turn address
    # randomisation off, the tests run without it, and so do the tamrisk runs they start.
    find_program(TAMRISK_SETARCH setarch)
    if(TAMRISK_SETARCH)
      set(norandom ${TAMRISK_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
      execute_process(COMMAND ${norandom} true RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
      if(status EQUAL 0)
        set_target_properties(tamrisk_tests PROPERTIES CROSSCOMPILING_EMULATOR "${norandom}")
      endif()
    endif()
  endif()
  include(GoogleTest)
  gtest_discover_tests(tamrisk_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
endif()
