#!/usr/bin/env python3
"""Generates the shipped sounds (short WAV tones) and pictures (64x64 PNG drawings)."""
import json, math, struct, wave, zlib, os, sys

root = sys.argv[1]
RATE = 8000

def tone_wav(path, segments, volume=0.5):
    frames = bytearray()
    for freq, secs, decay in segments:
        n = int(RATE * secs)
        for i in range(n):
            t = i / RATE
            env = math.exp(-decay * t) if decay else 1.0
            fade = min(1.0, i / 80, (n - i) / 80)
            v = int(32767 * volume * env * fade * math.sin(2 * math.pi * freq * t)) if freq else 0
            frames += struct.pack('<h', v)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, 'wb') as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(RATE)
        w.writeframes(bytes(frames))

def png(path, draw, size=64):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            row += bytes(draw(x + 0.5, y + 0.5, size))
        rows.append(bytes(row))
    raw = b''.join(rows)
    def chunk(kind, data):
        c = struct.pack('>I', len(data)) + kind + data
        return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)

def meta(path, tags):
    with open(path, 'w', encoding='utf-8') as f:
        json.dump({"tags": tags}, f)
        f.write('\n')

CLEAR = (0, 0, 0, 0)

def sun(x, y, s):
    d = math.hypot(x - 32, y - 32)
    if d < 14: return (255, 200, 40, 255)
    a = math.atan2(y - 32, x - 32)
    if 18 < d < 28 and abs(math.sin(4 * a)) > 0.92: return (255, 170, 0, 255)
    return CLEAR

def cloud(x, y, s):
    for cx, cy, r in ((24, 36, 12), (38, 30, 15), (48, 38, 10)):
        if math.hypot(x - cx, y - cy) < r: return (210, 220, 235, 255)
    if 24 <= x <= 48 and 36 <= y <= 48: return (210, 220, 235, 255)
    return CLEAR

def rain(x, y, s):
    c = cloud(x, y - 10, s)
    if c != CLEAR: return (150, 160, 180, 255)
    if y > 42 and int(x) % 10 in (4, 5) and (int(y) + int(x)) % 8 < 4: return (60, 120, 255, 255)
    return CLEAR

def heart(x, y, s):
    u, v = (x - 32) / 22, -(y - 34) / 22
    if (u * u + v * v - 1) ** 3 - u * u * v ** 3 < 0: return (230, 40, 70, 255)
    return CLEAR

def check(x, y, s):
    def near(ax, ay, bx, by, w=4):
        dx, dy = bx - ax, by - ay
        t = max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) < w
    if near(14, 34, 26, 46) or near(26, 46, 50, 18): return (40, 180, 80, 255)
    return CLEAR

def arrow_up(x, y, s):
    if y < 30 and abs(x - 32) < (y - 6) * 0.9 and y > 8: return (40, 90, 220, 255)
    if 30 <= y <= 56 and abs(x - 32) < 7: return (40, 90, 220, 255)
    return CLEAR

S = os.path.join(root, 'soundfiles')
tone_wav(os.path.join(S, 'beep.wav'), [(880, 0.25, 0)])
tone_wav(os.path.join(S, 'doorbells', 'ding-dong.wav'), [(660, 0.3, 4), (523, 0.4, 4)])
tone_wav(os.path.join(S, 'alerts', 'alarm.wav'), [(1000, 0.12, 0), (750, 0.12, 0)] * 2)
tone_wav(os.path.join(S, 'notifications', 'chime.wav'), [(1046, 0.4, 8)])
tone_wav(os.path.join(S, 'notifications', 'success.wav'), [(523, 0.1, 0), (659, 0.1, 0), (784, 0.2, 6)])
meta(os.path.join(S, 'beep.meta.json'), ["short", "tone"])
meta(os.path.join(S, 'doorbells', 'ding-dong.meta.json'), ["doorbell", "two-tone"])
meta(os.path.join(S, 'alerts', 'alarm.meta.json'), ["alarm", "urgent"])
meta(os.path.join(S, 'notifications', 'chime.meta.json'), ["chime", "soft"])

I = os.path.join(root, 'images')
png(os.path.join(I, 'sun.png'), sun)
png(os.path.join(I, 'weather', 'cloud.png'), cloud)
png(os.path.join(I, 'weather', 'rain.png'), rain)
png(os.path.join(I, 'icons', 'heart.png'), heart)
png(os.path.join(I, 'icons', 'check.png'), check)
png(os.path.join(I, 'arrows', 'arrow-up.png'), arrow_up)
meta(os.path.join(I, 'sun.meta.json'), ["weather", "sunny"])
meta(os.path.join(I, 'weather', 'cloud.meta.json'), ["weather", "cloudy"])
meta(os.path.join(I, 'weather', 'rain.meta.json'), ["weather", "rain"])
meta(os.path.join(I, 'icons', 'heart.meta.json'), ["love"])
meta(os.path.join(I, 'arrows', 'arrow-up.meta.json'), ["arrow", "up"])
