#pragma once
// The machine's offset from UTC, read from the time-zone database (the TZ variable is honoured).

namespace skiff {

// Minutes to add to local time to get UTC at this moment: -60 in Berlin in winter, 300 in New
// York in winter, 0 at UTC. A changed TZ shows at once; a changed system zone file within a second.
int CurrentUtcBias();

} // namespace skiff
