// Keeping the window painted while a command works on the GUI thread:
// pending events run, but no key or click can start another command in the
// middle; what the user typed meanwhile is handled once the command returns.
#pragma once

// Runs the pending events other than user input (paints, timers, queued
// calls), for at most maxTimeMs when it is given.
void ProcessEventsExceptInput(int maxTimeMs = -1);

// How many calls of ProcessEventsExceptInput are running: above 0 while a
// command lets events run in its middle and goes on afterwards.
int EventPumpDepth();
