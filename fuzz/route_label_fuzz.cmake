# ParseLabel, LeadingNumber, LabelName and PointListPath over arbitrary bytes.
ravlen_add_fuzzer(route_label_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/route_label_fuzz.cc
  LIBS ravlen_route)
