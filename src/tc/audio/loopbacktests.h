// The loopback measurement tests a sound card offers between waveRecordTest and waveChannelTest, in the
// card's order, and the ones the waveform recorder and player offer. They are not built yet: the devices
// attach none of them until they are.
#pragma once

namespace audio {

inline constexpr const char* loopbackTests[] = {
    "harmonicDistortionTest", "frequencyResponseTest", "volumeLoopbackToMicTest", "internalLoopbackToLineTest",
    "micNoiseTest",           "headphoneMuteLineTest", "fidelityCrosstalkTest",   "lineMuteSpeakerTest"};
// The first five are the recorder's, the last three the player's (with waveChannelTest).
inline constexpr int recorderLoopbackTests = 5;

}  // namespace audio
