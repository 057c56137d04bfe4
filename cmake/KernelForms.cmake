# The kernel forms for the wider instruction sets: each unit is compiled for
# its own set (AVX2 without -mfma, AVX-512 foundation), so the rest of the
# tree stays SSE2 and the module loads on any x86-64 processor; the forms
# are chosen at run time. Include it wherever Sources/ is compiled, with
# PELMORA_SOURCES_DIR naming Sources/ (source properties hold per folder).
set_source_files_properties(${PELMORA_SOURCES_DIR}/Audio/TMBDKFormsAVX2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2")
set_source_files_properties(${PELMORA_SOURCES_DIR}/Audio/TMBDKFormsAVX512.cpp PROPERTIES COMPILE_OPTIONS "-mavx512f")
