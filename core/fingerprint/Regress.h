// The band fit of the fingerprint: how closely the decibel levels of one
// Bark band follow a straight line across the band's bins.
#pragma once

// Fourth root of the squared correlation between bin position (0 to
// count - 1) and level: 1 for a flat band, 0 when the positions do not vary,
// NaN when float cancellation leaves a slightly negative variance (which the
// code thresholds read as the top code). Sums are kept in float and every
// expression is evaluated in double, as the stored fingerprints require.
float BandFit(const float* levels, int count);
