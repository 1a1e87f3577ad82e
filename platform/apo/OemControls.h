/*
 * Two fixed tables of control names that both the writer of a mode's settings and the simulated
 * modes use, so both sides agree on one set. The array sizes are part of the declared types, so
 * adding or removing a name means changing the count as well. The names keep their spaces and case
 * as shown, because a control is found by exact comparison of its stored name. Being inline
 * constants in a header, each table is one object however many files include it.
 */
#pragma once
// The effect controls of every operating mode of the processing object, by
// name without their "SFX:" key prefix: the control centre writes a mode's
// settings through them, and the simulated object's modes have them.

namespace apo {

// Controls whose value is text rather than a single 32-bit integer, such as a name, a mode word or
// a tuning blob reference.
inline const wchar_t *const kOemStringControls[10] = {
    L"Ostrel-Stereo Mode", L"Ostrel-HPEQ Blob 44k", L"Ostrel-HPEQ Blob 48k", L"Ostrel-Headphone Name",
    L"Ostrel-I3DA Room Index", L"Ostrel-LC Preset", L"Ostrel-MBHL Mode", L"Ostrel-PEREQ Hearing Test",
    L"Ostrel-PEREQ MODE", L"Ostrel-Rumblex Mode"};

// Controls set as one 32-bit integer each: enable switches, levels, gains, band limits and ratios.
// The ten graphic equaliser band gains run from Band0 to Band9.
inline const wchar_t *const kOemIntControls[60] = {
    L"Ostrel-AEQ Enable", L"Ostrel-DE Enable", L"Ostrel-DE Level", L"Ostrel-DE Max Level",
    L"Ostrel-DE Min Level", L"Ostrel-GEQ Enable", L"Ostrel-GEQ Band0 Gain", L"Ostrel-GEQ Band1 Gain",
    L"Ostrel-GEQ Band2 Gain", L"Ostrel-GEQ Band3 Gain", L"Ostrel-GEQ Band4 Gain", L"Ostrel-GEQ Band5 Gain",
    L"Ostrel-GEQ Band6 Gain", L"Ostrel-GEQ Band7 Gain", L"Ostrel-GEQ Band8 Gain", L"Ostrel-GEQ Band9 Gain",
    L"Ostrel-HPF Enable", L"Ostrel-HPF Freq", L"Ostrel-HPF Order", L"Ostrel-I3DA Enable",
    L"Ostrel-I3DA Output Gain", L"Ostrel-LC Enable", L"Ostrel-LC Loudness", L"Ostrel-MBHL Anticlip Enable",
    L"Ostrel-MBHL Anticlip Level", L"Ostrel-MBHL Boost", L"Ostrel-MBHL Comp Attack",
    L"Ostrel-MBHL Comp High Decay", L"Ostrel-MBHL Comp Low Decay", L"Ostrel-MBHL Comp Mid Decay",
    L"Ostrel-MBHL Custom Low Cross", L"Ostrel-MBHL Custom Mid Cross", L"Ostrel-MBHL Distortion Preventable",
    L"Ostrel-MBHL Enable", L"Ostrel-MBHL High Makeup Gain", L"Ostrel-MBHL High Ratio",
    L"Ostrel-MBHL High Thresh", L"Ostrel-MBHL Low Cross", L"Ostrel-MBHL Low Makeup Gain",
    L"Ostrel-MBHL Low Ratio", L"Ostrel-MBHL Low Thresh", L"Ostrel-MBHL Mid Cross",
    L"Ostrel-MBHL Mid Makeup Gain", L"Ostrel-MBHL Mid Ratio", L"Ostrel-MBHL Mid Thresh",
    L"Ostrel-MBHL Output Gain", L"Ostrel-PEREQ MV DOWNSTREAM FLAG", L"Ostrel-PreDownMixer Enable",
    L"Ostrel-Rumblex Bass Level", L"Ostrel-Rumblex Bass Max Level", L"Ostrel-Rumblex Bass Min Level",
    L"Ostrel-Rumblex Dynamics", L"Ostrel-Rumblex Enable", L"Ostrel-Rumblex Extended Bass",
    L"Ostrel-Rumblex HP Ratio", L"Ostrel-Rumblex HRM Level", L"Ostrel-Rumblex Input Gain",
    L"Ostrel-Rumblex Speaker Custom Size", L"Ostrel-Treble Enable", L"Ostrel-Treble Level"};

} // namespace apo
