#pragma once
// Settings of a strip's effects: noise gate, compressor, three-band tone (buses have one too),
// the colour and position pads, and the chorus pad. Settings only; the DSP says how they act.

namespace vindle_core {

struct Gate {
  bool enabled = false;
  float threshold_db = -50.0f;
  float attack_ms = 1.0f;
  float release_ms = 100.0f;

  bool operator==(const Gate&) const = default;
};

struct Comp {
  bool enabled = false;
  float threshold_db = -20.0f;
  float ratio = 4.0f;
  float attack_ms = 10.0f;
  float release_ms = 100.0f;
  float makeup_db = 0.0f;

  bool operator==(const Comp&) const = default;
};

struct Tone {
  float bass = 0.0f;
  float mid = 0.0f;
  float treble = 0.0f;

  bool operator==(const Tone&) const = default;
};

// A two-axis pad, -1 to 1 on each axis (colour: tilt and low mids; position: left/right, front/rear).
struct Xy {
  float x = 0.0f;
  float y = 0.0f;

  bool operator==(const Xy&) const = default;
};

// The chorus pad: x is the speed axis, y the depth axis; y = -1 is no chorus.
struct Modulation {
  float x = 0.0f;
  float y = -1.0f;

  bool operator==(const Modulation&) const = default;
};

}  // namespace vindle_core
