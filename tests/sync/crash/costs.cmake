# Read by ctest after the crash tests are listed: what each case of the crash
# loop takes (seconds of a run on two cores), so that ctest starts the long
# ones first instead of in the order they are declared.
set(crash_loop_costs
    ReleaseTwoParts 43 ReleaseNewFiles 26 OlderThanQuiet 20 ConflictAnsweredBoth 16
    ConflictKept 14 ConflictAnsweredHere 12 NewFolderUp 12 PackageUp 10 ChangedFileUp 7
    NewFileUp 7 ConflictAnsweredRidez 7 NewFolderDown 5)
foreach(test IN LISTS crash_tests_TESTS)
  if(test MATCHES "^Sync/CrashLoop\\.[A-Za-z]+/([A-Za-z]+)")
    list(FIND crash_loop_costs "${CMAKE_MATCH_1}" at)
    set(cost 4)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET crash_loop_costs ${at} cost)
    endif()
    set_tests_properties("${test}" PROPERTIES COST ${cost})
  endif()
endforeach()
