# Migration scripts live as core/base/migrations/vNN_name.sql and are compiled
# into the program, so a build never depends on files beside it.
#
# The schema objects no version creates live in idempotent scripts beside the
# code that reads what they keep, compiled in the same way. Every open runs
# them after the versions, in one transaction, in this order:
# - the indexes first, so the kept tables filled when new (the books' month
#   totals, the stock's value) are read through them;
# - then the others in the order one script made their triggers before they
#   were split: SQLite fires a table's triggers by the order they were made,
#   and most tables the sales and stock write have triggers in several of
#   these scripts (variants: names, grams, reports, catalogue; batches: marks,
#   books, reports). A script added later goes after those whose triggers on
#   its tables must fire as before.
set(TARVO_OPEN_SCRIPTS
  core/base/migrations/speed_indexes.sql
  core/catalog/product_names.sql
  core/catalog/search_grams.sql
  core/books/sync_marks.sql
  core/books/kept_totals.sql
  core/reports/kept_totals.sql
  core/stock/catalogue_changes.sql
  core/stock/count_starts.sql
  core/legacy/import_jobs.sql)

function(tarvo_embed_migrations out_var)
  file(GLOB sql_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/base/migrations/v*.sql)
  list(SORT sql_files)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sql_files})
  set(body "// Generated from core/base/migrations/*.sql and the scripts every open runs, at configure time.\n#include \"core/store/migrations.h\"\nnamespace tarvo::migrations {\nconst std::vector<Migration>& all() {\n  static const std::vector<Migration> list = {\n")
  foreach(f ${sql_files})
    get_filename_component(base ${f} NAME_WE)
    string(REGEX MATCH "^v([0-9]+)_?(.*)$" _ ${base})
    math(EXPR ver "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    file(READ ${f} sql)
    string(APPEND body "    {${ver}, \"${name}\", R\"tarvo_sql(${sql})tarvo_sql\"},\n")
  endforeach()
  string(APPEND body "  };\n  return list;\n}\nconst std::vector<Script>& open_scripts() {\n  static const std::vector<Script> list = {\n")
  # A script under core/ left out of the list would never run.
  file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/core/*.sql)
  list(FILTER found EXCLUDE REGEX "^core/base/migrations/v[^/]*\\.sql$")
  foreach(f ${found})
    if(NOT f IN_LIST TARVO_OPEN_SCRIPTS)
      message(FATAL_ERROR "${f} is not in TARVO_OPEN_SCRIPTS (cmake/embed.cmake)")
    endif()
  endforeach()
  foreach(f ${TARVO_OPEN_SCRIPTS})
    set(path ${CMAKE_SOURCE_DIR}/${f})
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(READ ${path} sql)
    string(APPEND body "    {\"${f}\", R\"tarvo_sql(${sql})tarvo_sql\"},\n")
  endforeach()
  string(APPEND body "  };\n  return list;\n}\n}  // namespace tarvo::migrations\n")
  set(out ${CMAKE_BINARY_DIR}/generated/migrations_data.cpp)
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT "${old}" STREQUAL "${body}")
    file(WRITE ${out} "${body}")
  endif()
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
