// Long loops of the engine that the window runs on its own thread (sorting
// the groups, writing a project) call LongLoopStep every so often; the window
// installs a hook that lets it repaint meanwhile. Without a hook (batch runs,
// tests) a step does nothing.
#pragma once

using TLongLoopHook = void (*)();

// nullptr removes the hook.
void SetLongLoopHook(TLongLoopHook hook);
void LongLoopStep();

// How often the loops step: every so many groups, every so many members.
inline constexpr int kLongLoopGroupsPerStep = 100;
inline constexpr int kLongLoopMembersPerStep = 10000;
