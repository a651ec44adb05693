// Provisional: replaced by the real implementation.
// Provisional: host port I/O arrives with the real-hardware work.
namespace tess::host {}
