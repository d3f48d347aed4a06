# The day model and the walk that drives arena's user state beside it: a
# library, so that the day-edge benchmark runs the walk too.
add_library(arena_day_walk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/day_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/day_walk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/day_walk_arena.cpp
  ${CMAKE_CURRENT_LIST_DIR}/day_walk_steps.cpp)
target_link_libraries(arena_day_walk PUBLIC arena_core tapir_test_support PRIVATE SQLite::SQLite3)
target_compile_options(arena_day_walk PRIVATE ${TAPIR_WARNINGS})
