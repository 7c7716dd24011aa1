#pragma once
// The machine's offset from UTC, read from the time-zone database (the TZ variable is honoured).

namespace skiff {

// Minutes to add to local time to get UTC at this moment: -60 in Berlin in winter, 300 in New
// York in winter, 0 at UTC. Reads the zone settings on every call, so a changed zone shows at once.
int CurrentUtcBias();

} // namespace skiff
