# The module's embedded resources, in directory order: resource name, then the
# data file (relative to the source tree, or to the build tree for generated
# blobs). Rows for product data that is not built yet are added as it arrives.
set(TMB_RESOURCE_ROWS
)
# Targets that generate blobs listed above.
set(TMB_RESOURCE_TARGETS)
