#!/usr/bin/python3
"""Synthesises the invite's music and writes it as 16-bit stereo WAV (44.1 kHz).

Usage: make_music.py OUT.wav    (tools/make_assets.sh encodes it to Ogg Vorbis)

A house tune in A minor at BPM beats a minute, four beats a bar, 58 bars cut at 110 s:
  bars  0-8   intro: pads, arpeggio, hi-hats from bar 4, a riser into bar 8
  bars  8-16  groove: kick, bass, hi-hats, claps from bar 12
  bars 16-32  main: the lead melody joins
  bars 32-40  breakdown: pads and lead only, a snare roll and riser into bar 40
  bars 40-54  drop: everything, the lead doubled an octave up
  bar  54     last hit, then the chord rings out
Quorvalen16Invite.frag keys its beat pulses and scenes to the same tempo and bars. Every random
value comes from one seeded generator, so a rerun writes the same samples. Needs python3-numpy.
"""

import sys
import wave

import numpy as np

BPM = 125.0
RATE = 44100
LENGTH_SECONDS = 110.0
SEED = 1604

BEAT = 60.0 / BPM
STEP = BEAT / 4  # a sixteenth note
BAR = 4 * BEAT
BARS = 58

DRUMS = [(8, 32), (40, 54)]  # bar ranges with kick and bass
CLAPS = [(12, 32), (40, 54)]
HATS = [(4, 32), (40, 54)]
LEAD = [(16, 40), (40, 54)]
LAST_HIT = 54

# One chord a bar, four-bar cycle: Am, F, C, G (MIDI notes of the pad voicing, then the bass root).
CHORDS = [([57, 60, 64], 45), ([53, 57, 60], 41), ([55, 60, 64], 48), ([55, 59, 62], 43)]

# Eight bars of lead: (bar, sixteenth, length in sixteenths, MIDI note).
MELODY = [
    (0, 0, 3, 69), (0, 3, 3, 72), (0, 6, 4, 76), (0, 10, 2, 74), (0, 12, 4, 72),
    (1, 0, 3, 69), (1, 3, 3, 72), (1, 6, 4, 77), (1, 10, 2, 76), (1, 12, 4, 72),
    (2, 0, 3, 67), (2, 3, 3, 72), (2, 6, 4, 76), (2, 10, 2, 79), (2, 12, 4, 76),
    (3, 0, 6, 74), (3, 6, 4, 71), (3, 10, 2, 67), (3, 12, 4, 74),
    (4, 0, 3, 76), (4, 3, 3, 81), (4, 6, 4, 79), (4, 10, 2, 76), (4, 12, 4, 74),
    (5, 0, 3, 72), (5, 3, 3, 77), (5, 6, 4, 76), (5, 10, 2, 72), (5, 12, 4, 69),
    (6, 0, 3, 67), (6, 3, 3, 72), (6, 6, 3, 76), (6, 9, 3, 79), (6, 12, 2, 76), (6, 14, 2, 74),
    (7, 0, 6, 74), (7, 6, 2, 71), (7, 8, 8, 76),
]

rng = np.random.default_rng(SEED)


def in_ranges(bar, ranges):
    return any(lo <= bar < hi for lo, hi in ranges)


def hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def seconds(n):
    return np.arange(n) / RATE


def to_samples(t):
    return int(round(t * RATE))


class Bus:
    """A stereo track that notes are mixed into."""

    def __init__(self):
        self.data = np.zeros((2, to_samples(BARS * BAR + 4.0)), np.float64)

    def add(self, start, signal, pan=0.0, gain=1.0):
        """Mixes a mono signal in at start seconds, panned -1 (left) to 1 (right), equal power."""
        i = to_samples(start)
        n = min(len(signal), self.data.shape[1] - i)
        if n <= 0:
            return
        angle = (pan + 1) * np.pi / 4
        self.data[0, i:i + n] += signal[:n] * np.cos(angle) * gain
        self.data[1, i:i + n] += signal[:n] * np.sin(angle) * gain

    def add_stereo(self, start, left, right, gain=1.0):
        self.add(start, left, -1.0, gain * np.sqrt(2))
        self.add(start, right, 1.0, gain * np.sqrt(2))


# --- instruments -------------------------------------------------------------------------------


def saw(freq, n, harmonics=None, tilt=1.0, brightness=None, phase=0.0):
    """Band-limited sawtooth by adding harmonics; brightness(k, t) may shape each one over time."""
    t = seconds(n)
    limit = int(min(harmonics or 60, 18000.0 / freq))
    out = np.zeros(n)
    for k in range(1, limit + 1):
        amp = 1.0 / k**tilt
        if brightness is not None:
            amp = amp * brightness(k, t)
        out += amp * np.sin(2 * np.pi * k * freq * t + phase * k)
    return out


def envelope(n, attack, release, hold=None):
    """Linear attack, flat, linear release over n samples (times in seconds)."""
    t = seconds(n)
    total = n / RATE
    env = np.minimum(1.0, t / max(attack, 1e-4))
    env *= np.clip((total - t) / max(release, 1e-4), 0.0, 1.0)
    return env


def kick():
    n = to_samples(0.45)
    t = seconds(n)
    pitch = 44.0 + 120.0 * np.exp(-t * 32.0)
    phase = 2 * np.pi * np.cumsum(pitch) / RATE
    body = np.sin(phase) * np.exp(-t * 6.5)
    click = rng.standard_normal(n) * np.exp(-t * 700.0) * np.minimum(1.0, t / 0.0008) * 0.25
    return np.tanh((body + click) * 1.6)


def filtered_noise(n, low, high):
    """White noise with everything outside [low, high] Hz removed."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    spectrum[(freqs < low) | (freqs > high)] = 0
    out = np.fft.irfft(spectrum, n)
    return out / np.max(np.abs(out))


HAT_NOISE = filtered_noise(RATE, 7000, 16000)
CLAP_NOISE = filtered_noise(RATE // 2, 900, 5000)
CRASH_NOISE = filtered_noise(RATE * 3, 4000, 15000)
RISER_NOISE = filtered_noise(to_samples(2 * BAR), 1500, 9000)


def hat(length):
    n = to_samples(length * 4)
    offset = rng.integers(0, RATE - n)
    return HAT_NOISE[offset:offset + n] * np.exp(-seconds(n) / length)


def clap():
    n = to_samples(0.35)
    t = seconds(n)
    env = np.exp(-t * 18.0)
    for burst in (0.0, 0.009, 0.018):  # a clap is a few hands slightly apart
        env += (t >= burst) * np.exp(-np.clip(t - burst, 0, None) * 160.0) * 0.8
    return CLAP_NOISE[:n] * env


def crash():
    n = len(CRASH_NOISE)
    return CRASH_NOISE * np.exp(-seconds(n) * 1.4)


def riser(bars):
    n = to_samples(bars * BAR)
    t = seconds(n)
    grow = (t / t[-1]) ** 2
    pitch = 200.0 * 2 ** (3.0 * t / t[-1])
    tone = np.sin(2 * np.pi * np.cumsum(pitch) / RATE) * 0.25
    return (RISER_NOISE[:n] * 0.6 + tone) * grow


def pad_voice(note, length, detune):
    n = to_samples(length)
    freq = hz(note) * 2 ** (detune / 1200)
    signal = saw(freq, n, harmonics=14, tilt=1.6, phase=rng.uniform(0, 6.3))
    return signal * envelope(n, 0.35, 0.6)


def pluck(note, length, cutoff_fall=5.0):
    n = to_samples(length)
    def closing(k, t):  # the filter closes: upper harmonics die first
        return np.exp(-(k - 1) * cutoff_fall * t)

    signal = saw(hz(note), n, harmonics=24, tilt=1.0, brightness=closing)
    return signal * np.exp(-seconds(n) * 6.0) * envelope(n, 0.002, 0.02)


def bass_note(note, length):
    n = to_samples(length)
    t = seconds(n)
    def closing(k, t):
        return np.exp(-(k - 1) * 14.0 * t)

    body = saw(hz(note), n, harmonics=16, tilt=1.0, brightness=closing)
    sub = np.sin(2 * np.pi * hz(note - 12) * t) * 0.9
    return (body * 0.6 + sub) * envelope(n, 0.004, 0.03)


def lead_note(note, length):
    n = to_samples(length + 0.08)
    t = seconds(n)
    vibrato = 1.0 + 0.004 * np.sin(2 * np.pi * 5.5 * t) * np.clip((t - 0.15) * 4, 0, 1)
    out = np.zeros(n)
    for detune in (-7.0, 7.0):
        freq = hz(note) * 2 ** (detune / 1200)
        phase = 2 * np.pi * np.cumsum(freq * vibrato) / RATE
        limit = int(min(18, 16000.0 / freq))
        for k in range(1, limit + 1):
            out += np.sin(k * phase) / k**1.1 * np.exp(-(k - 1) * 1.5 * t)
    env = np.minimum(1.0, t / 0.006) * (0.7 + 0.3 * np.exp(-t * 6.0))
    env *= np.clip((length + 0.08 - t) / 0.08, 0.0, 1.0)
    return out * env * 0.5


# --- effects -----------------------------------------------------------------------------------


def convolve(signal, response):
    n = len(signal) + len(response) - 1
    size = 1 << (n - 1).bit_length()
    out = np.fft.irfft(np.fft.rfft(signal, size) * np.fft.rfft(response, size), size)
    return out[: len(signal)]


def reverb(bus, seconds_long=2.4):
    n = to_samples(seconds_long)
    t = seconds(n)
    out = np.zeros_like(bus.data)
    for channel in range(2):
        tail = rng.standard_normal(n) * np.exp(-t * 6.9 / seconds_long)
        tail = convolve(tail, np.ones(6) / 6)  # a little darker than white
        tail[: to_samples(0.02)] = 0  # pre-delay
        out[channel] = convolve(bus.data[channel], tail / np.sqrt(np.sum(tail**2)))
    return out


def ping_pong(bus, delay, feedback, taps=6):
    out = np.zeros_like(bus.data)
    d = to_samples(delay)
    mono = bus.data.sum(axis=0) * 0.5
    for k in range(1, taps + 1):
        channel = k % 2
        out[channel, d * k:] += mono[: -d * k] * feedback**k
    return out


def kick_ducking(length):
    """Gain that dips on every kick and recovers within the beat, for the classic pump."""
    duck = np.ones(length)
    n = to_samples(BEAT)
    shape = 1.0 - 0.6 * np.exp(-seconds(n) * 9.0)
    for bar in range(BARS):
        if not in_ranges(bar, DRUMS) and bar != LAST_HIT:
            continue
        for beat in range(4):
            i = to_samples(bar * BAR + beat * BEAT)
            m = min(n, length - i)
            duck[i:i + m] = np.minimum(duck[i:i + m], shape[:m])
    return duck


# --- arrangement -------------------------------------------------------------------------------


def compose():
    drums, bass, pads, arp, lead, fx = (Bus() for _ in range(6))
    kick_sound = kick()

    for bar in range(BARS):
        start = bar * BAR
        chord, root = CHORDS[bar % 4]
        last = bar == LAST_HIT

        if in_ranges(bar, DRUMS) or last:
            for beat in range(1 if last else 4):
                drums.add(start + beat * BEAT, kick_sound, gain=0.75)
        if in_ranges(bar, CLAPS) and not last:
            for beat in (1, 3):
                drums.add(start + beat * BEAT, clap(), pan=0.05, gain=0.5)
        if in_ranges(bar, HATS) and not last:
            for step in range(16):
                if step % 4 == 2:
                    drums.add(start + step * STEP, hat(0.06), pan=0.25, gain=0.5)
                elif bar >= 8:
                    accent = 0.3 if step % 2 else 0.2
                    swing = 0.004 * (step % 2)
                    drums.add(start + step * STEP + swing, hat(0.018), pan=-0.2, gain=accent)
        if bar in (8, 16, 40, LAST_HIT):
            drums.add(start, crash(), pan=0.3, gain=0.35)

        if in_ranges(bar, DRUMS) or last:
            for step in ((0,) if last else (2, 6, 10, 14)):
                length = BAR * 0.9 if last else STEP * 1.7
                bass.add(start + step * STEP, bass_note(root, length), gain=0.32)

        # The pads hold each chord a little into the next; the last one rings for four seconds.
        length = 4.5 if last else BAR + 0.4
        if bar <= LAST_HIT:
            for i, note in enumerate(chord):
                for voice, detune in enumerate((-9.0, 0.0, 9.0)):
                    voice_sound = pad_voice(note, length, detune)
                    pads.add(start, voice_sound, pan=(voice - 1) * 0.7, gain=0.065)

        if bar < LAST_HIT and (bar < 32 or bar >= 38):
            order = [0, 1, 2, 1] if bar % 2 else [0, 1, 2, 3]
            notes = chord + [chord[0] + 12]
            for step in range(16):
                note = notes[order[step % 4]] + (12 if step % 8 >= 4 else 0)
                accent = 1.0 if step % 4 == 0 else 0.7
                gain = 0.07 if bar < 8 else 0.09
                pan = np.sin(step * 0.8) * 0.5
                arp.add(start + step * STEP, pluck(note, STEP * 2.5), pan=pan, gain=gain * accent)

        if in_ranges(bar, LEAD):
            phrase_bar = (bar - 16) % 8
            soft = 32 <= bar < 40
            for b, step, steps, note in MELODY:
                if b != phrase_bar:
                    continue
                at = start + step * STEP
                lead.add(at, lead_note(note, steps * STEP), gain=0.17 if soft else 0.22)
                if bar >= 40:
                    octave = pluck(note + 12, steps * STEP + 0.2, cutoff_fall=3.0)
                    lead.add(at, octave, pan=0.3, gain=0.05)

    fx.add(6 * BAR, riser(2), gain=0.22)
    fx.add(38 * BAR, riser(2), gain=0.25)
    # Snare roll into the drop: eighths through bar 38, sixteenths through bar 39, growing.
    hits = [38 * BAR + i * 2 * STEP for i in range(8)] + [39 * BAR + i * STEP for i in range(16)]
    for i, at in enumerate(hits):
        fx.add(at, clap(), gain=0.12 + 0.45 * i / len(hits))

    return drums, bass, pads, arp, lead, fx


def mixdown(drums, bass, pads, arp, lead, fx):
    length = drums.data.shape[1]
    duck = kick_ducking(length)
    mix = drums.data.copy()
    mix += bass.data * duck
    mix += pads.data * duck
    mix += arp.data * duck
    mix += lead.data
    mix += fx.data

    send = Bus()
    send.data = pads.data * 0.6 + arp.data * 0.8 + lead.data * 0.6
    send.data += fx.data * 0.5 + drums.data * 0.12
    mix += reverb(send) * 0.5
    echo = Bus()
    echo.data = lead.data + arp.data * 0.5
    mix += ping_pong(echo, 3 * STEP, 0.38) * 0.45

    mix = np.tanh(mix * 1.2) / np.tanh(1.2)
    mix = mix[:, : to_samples(LENGTH_SECONDS)]
    fade = np.ones(mix.shape[1])
    tail = to_samples(LENGTH_SECONDS - 107.5)
    fade[-tail:] = np.linspace(1.0, 0.0, tail) ** 2
    fade[: to_samples(0.02)] = np.linspace(0.0, 1.0, to_samples(0.02))
    mix *= fade
    return mix / np.max(np.abs(mix)) * 0.89  # peak at -1 dBFS


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_music.py OUT.wav")
    mix = mixdown(*compose())
    pcm = (np.clip(mix.T, -1, 1) * 32767).astype("<i2")
    with wave.open(sys.argv[1], "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(pcm.tobytes())


if __name__ == "__main__":
    main()
