# The trend settings dialog: colours, line styles, archive period and spans.
add_library(trend_settings_dialog trend_settings_dialog.cpp)
target_include_directories(trend_settings_dialog PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trend_settings_dialog PUBLIC platform Qt6::Widgets)

station_add_test(trend_settings_dialog_test QT
  SOURCES trend_settings_dialog_test.cpp
  LIBS trend_settings_dialog platform_qt)
