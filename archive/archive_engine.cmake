# The archive engine: start, writer and next-day threads, and the day reader (plain C++).
add_library(archive_engine
  conversions.cpp
  archive_status.cpp
  day_files.cpp
  archive_start.cpp
  archive_writer.cpp
  archive_component.cpp
  day_reader.cpp
  slices.cpp
)
target_include_directories(archive_engine PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(archive_engine PUBLIC core formats platform Threads::Threads)

station_add_test(archive_engine_test
  SOURCES archive_writer_test.cpp archive_crash_test.cpp archive_full_disk_test.cpp conversions_test.cpp day_reader_test.cpp
  LIBS archive_engine)

# Whole runs of the station with the archive and the alarm journal.
station_add_test(archive_station_test
  SOURCES archive_station_test.cpp
  LIBS archive_engine journal_engine core)
