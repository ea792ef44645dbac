#!/usr/bin/env python3
"""BD-rate of the video encoder against ffmpeg's mpeg1video, per clip and mean.

Makes six clips (ffmpeg lavfi sources and the demo's scene), encodes each at every level (1..8)
with every motion mode and both predictions through `m1codec encode-video`, and with ffmpeg
(`-c:v mpeg1video -threads 1 -bf 2 -g 9 -qscale:v Q`, Q = 1..31). Every stream is decoded by
ffmpeg and its luma compared with the source frame k against frame k (both sides re-stamped by
frame number, so the psnr filter cannot pair by time stamps); a stream's PSNR is the mean of its
pictures' PSNR, its rate bits per second at 24 pictures per second.

BD-rate: log-rate as a piecewise cubic (monotone Hermite) function of PSNR for each curve,
integrated over the PSNR range both curves cover; the mean log-rate difference as a percentage
(negative: fewer bits than ffmpeg for the same quality).

usage: bd_rate.py BIN_DIR [--work DIR] [--frames N] [--modes 1,2,...] [--predictions source,...]
                  [--clips name,...] [--jobs N] [--m1codec PATH]
BIN_DIR holds m1codec and demo_scene (a build with -DM1_BENCH=ON). --m1codec runs another build's
encoder (an earlier one, say: give --predictions source if it has no --prediction option).
"""
import argparse
import concurrent.futures
import math
import os
import re
import subprocess
import sys

RATE = 24

# name: (width, height, how to make it). The pans crop one still, detailed picture at a position
# that moves each frame and scale the crop down ("pan:S:DX:DY": S times the clip's size, moved
# DX, DY pels a frame): the sub-pixel pan moves 3/4 and 1/4 pel a picture, the 720 x 480 pan 1.5
# and 0.5.
CLIPS = {
    "testsrc2": (352, 240, "lavfi:testsrc2=size=352x240:rate=24"),
    "mandelbrot": (352, 240, "lavfi:mandelbrot=size=352x240:rate=24"),
    "subpel-pan": (352, 240, "pan:4:3:1"),
    "demo": (352, 240, "demo"),
    "noise": (352, 240, "lavfi:color=c=gray:size=352x240:rate=24,noise=alls=40:allf=t+u"),
    "pan720": (720, 480, "pan:2:3:1"),
}


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def texture(work):
    """A still, detailed picture, 3200 x 2400: a stretch of the Mandelbrot set's edge, fine
    filaments beside smooth gradients and flat discs."""
    path = os.path.join(work, "texture.png")
    if not os.path.exists(path):
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "mandelbrot=size=3200x2400:start_x=-0.7436438870:start_y=0.1318259042:"
             "start_scale=0.03:maxiter=500,hue=s=0.6", "-frames:v", "1", path])
    return path


def make_clip(name, work, frames):
    """The clip as raw yuv420p (for ffmpeg and the comparison) and as Y4M (for m1codec)."""
    w, h, how = CLIPS[name]
    raw = os.path.join(work, name + ".yuv")
    y4m = os.path.join(work, name + ".y4m")
    if os.path.exists(raw) and os.path.getsize(raw) == w * h * 3 // 2 * frames and os.path.exists(y4m):
        return raw, y4m
    if how.startswith("lavfi:"):
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", how[6:], "-frames:v", str(frames),
             "-pix_fmt", "yuv420p", "-f", "rawvideo", raw])
    elif how.startswith("pan:"):
        scale, dx, dy = (int(v) for v in how[4:].split(":"))
        crop = f"crop={w * scale}:{h * scale}:x='800+n*{dx}':y='400+n*{dy}'"
        run(["ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", texture(work), "-vf",
             f"{crop},scale={w}:{h}:flags=area", "-frames:v", str(frames), "-pix_fmt", "yuv420p",
             "-f", "rawvideo", raw])
    else:  # the demo's scene, as the module converts it
        tmp = os.path.join(work, name + ".scene.y4m")
        run([os.path.join(ARGS.bin, "demo_scene"), tmp, str(w), str(h), str(frames)])
        with open(tmp, "rb") as f, open(raw, "wb") as out:
            f.readline()
            while f.readline():
                out.write(f.read(w * h * 3 // 2))
        os.remove(tmp)
    with open(raw, "rb") as f, open(y4m, "wb") as out:
        out.write(f"YUV4MPEG2 W{w} H{h} F{RATE}:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n".encode())
        while True:
            frame = f.read(w * h * 3 // 2)
            if not frame:
                break
            out.write(b"FRAME\n" + frame)
    return raw, y4m


def luma_psnr(stream, raw, w, h):
    """Mean luma PSNR of ffmpeg's decode of `stream` against the raw source, frame k vs k."""
    stats = stream + ".psnr"
    run(["ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", stream, "-f", "rawvideo",
         "-pix_fmt", "yuv420p", "-s", f"{w}x{h}", "-framerate", str(RATE), "-i", raw, "-lavfi",
         f"[0:v]setpts=N/{RATE}/TB[a];[1:v]setpts=N/{RATE}/TB[b];[a][b]psnr=stats_file={stats}",
         "-fps_mode", "passthrough", "-f", "null", "-"])
    values = []
    with open(stats) as f:
        for line in f:
            m = re.search(r"mse_y:([0-9.]+)", line)
            mse = float(m.group(1))
            values.append(10 * math.log10(255 * 255 / mse) if mse > 0 else 99.0)
    os.remove(stats)
    return sum(values) / len(values), len(values)


def point(args):
    """One encode: (rate in kbit/s, PSNR, encode seconds)."""
    kind, clip, setting, raw, y4m, w, h, frames = args
    out = os.path.join(ARGS.work, f"{clip}.{kind}.{'.'.join(map(str, setting))}.m1v")
    if kind == "ffmpeg":
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
               f"{w}x{h}", "-framerate", str(RATE), "-i", raw, "-c:v", "mpeg1video", "-threads",
               "1", "-bf", "2", "-g", "9", "-qscale:v", str(setting[0]), "-f", "mpeg1video", out]
        seconds = None
        run(cmd)
    else:
        level, mode, prediction = setting
        cmd = [ARGS.m1codec, "encode-video", y4m, out, "--level", str(level), "--mode", str(mode)]
        if prediction != "source" or ARGS.always_prediction:
            cmd += ["--prediction", prediction]
        said = run(cmd).stdout.decode()
        m = re.search(r"seconds ([0-9.]+)", said)
        seconds = float(m.group(1)) if m else None
    kbits = os.path.getsize(out) * 8 / (frames / RATE) / 1000
    psnr, decoded = luma_psnr(out, raw, w, h)
    os.remove(out)
    if decoded != frames:
        raise RuntimeError(f"{out}: {decoded} pictures decoded of {frames}")
    return kbits, psnr, seconds


# ---- BD-rate ------------------------------------------------------------------------------------

def frontier(points):
    """(psnr, log rate) pairs sorted by rate, keeping only those better than every cheaper one."""
    kept = []
    for rate, psnr in sorted(points):
        if not kept or psnr > kept[-1][0]:
            kept.append((psnr, math.log(rate)))
    return kept


def pchip_slopes(x, y):
    """Fritsch-Carlson slopes: a monotone piecewise cubic through the points."""
    n = len(x)
    h = [x[i + 1] - x[i] for i in range(n - 1)]
    d = [(y[i + 1] - y[i]) / h[i] for i in range(n - 1)]
    if n == 2:
        return [d[0], d[0]]
    m = [0.0] * n
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
    for end, (hk, dk, dn, hn) in ((0, (h[0], d[0], d[1], h[1])), (n - 1, (h[-1], d[-1], d[-2], h[-2]))):
        s = ((2 * hk + hn) * dk - hk * dn) / (hk + hn)
        if s * dk <= 0:
            s = 0.0
        elif dk * dn <= 0 and abs(s) > abs(3 * dk):
            s = 3 * dk
        m[end] = s
    return m


def integral(x, y, m, lo, hi):
    """The integral of the Hermite cubic through (x, y) with slopes m, from lo to hi."""
    total = 0.0
    for i in range(len(x) - 1):
        a, b = max(lo, x[i]), min(hi, x[i + 1])
        if a >= b:
            continue
        h = x[i + 1] - x[i]
        # Simpson's rule is exact for cubics.
        def f(t):
            s = (t - x[i]) / h
            h00, h10 = 2 * s**3 - 3 * s**2 + 1, s**3 - 2 * s**2 + s
            h01, h11 = -2 * s**3 + 3 * s**2, s**3 - s**2
            return h00 * y[i] + h10 * h * m[i] + h01 * y[i + 1] + h11 * h * m[i + 1]
        total += (b - a) / 6 * (f(a) + 4 * f((a + b) / 2) + f(b))
    return total


def bd_rate(anchor, test):
    """Percent of rate `test` needs beyond `anchor` for the same PSNR; None without overlap."""
    a, t = frontier(anchor), frontier(test)
    if len(a) < 2 or len(t) < 2:
        return None
    lo, hi = max(a[0][0], t[0][0]), min(a[-1][0], t[-1][0])
    if hi <= lo:
        return None
    curves = []
    for c in (a, t):
        x, y = [p[0] for p in c], [p[1] for p in c]
        curves.append(integral(x, y, pchip_slopes(x, y), lo, hi) / (hi - lo))
    return (math.exp(curves[1] - curves[0]) - 1) * 100


def main():
    os.makedirs(ARGS.work, exist_ok=True)
    modes = [int(m) for m in ARGS.modes.split(",")]
    predictions = ARGS.predictions.split(",")
    clips = ARGS.clips.split(",")
    jobs = []
    sources = {}
    for clip in clips:
        w, h, _ = CLIPS[clip]
        raw, y4m = make_clip(clip, ARGS.work, ARGS.frames)
        sources[clip] = (raw, y4m, w, h)
        for q in range(1, 32):
            jobs.append(("ffmpeg", clip, (q,), raw, y4m, w, h, ARGS.frames))
        for mode in modes:
            for prediction in predictions:
                for level in range(1, 9):
                    jobs.append(("m1", clip, (level, mode, prediction), raw, y4m, w, h, ARGS.frames))
    with concurrent.futures.ThreadPoolExecutor(ARGS.jobs) as pool:
        results = dict(zip([(j[0], j[1], j[2]) for j in jobs], pool.map(point, jobs)))

    print(f"BD-rate against ffmpeg mpeg1video (-bf 2 -g 9, qscale 1..31), {ARGS.frames} pictures "
          f"a clip; negative is fewer bits for the same luma PSNR")
    print("| mode | prediction | " + " | ".join(clips) + " | mean | frames/s |")
    print("|---" * (len(clips) + 4) + "|")
    for mode in modes:
        for prediction in predictions:
            row, values = [], []
            seconds, pictures = 0.0, 0
            for clip in clips:
                anchor = [results[("ffmpeg", clip, (q,))][:2] for q in range(1, 32)]
                test = [results[("m1", clip, (lv, mode, prediction))][:2] for lv in range(1, 9)]
                b = bd_rate(anchor, test)
                row.append("n/a" if b is None else f"{b:+.1f} %")
                if b is not None:
                    values.append(b)
                for lv in range(1, 9):
                    s = results[("m1", clip, (lv, mode, prediction))][2]
                    if s:
                        w, h = sources[clip][2:]
                        seconds += s
                        pictures += ARGS.frames * w * h / (352 * 240)
            mean = f"{sum(values) / len(values):+.1f} %" if values else "n/a"
            speed = f"{pictures / seconds:.0f}" if seconds else "n/a"
            print(f"| {mode} | {prediction} | " + " | ".join(row) + f" | {mean} | {speed} |")
    if ARGS.points:
        print("\nrate (kbit/s) and luma PSNR (dB) of every point")
        for key in sorted(results, key=str):
            r = results[key]
            print(key[0], key[1], key[2], f"{r[0]:.1f}", f"{r[1]:.3f}")
    print("\nframes/s: 352 x 240 pictures (the 720 x 480 clip counts 4.1 each) per second of the "
          "encoder's own time over the eight levels, several encodes at once")


if __name__ == "__main__":
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("bin")
    p.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "m1_bd_rate"))
    # 73 pictures end every pattern on an anchor: B frames left at the end are coded as I
    # pictures, which in a clip this short would weigh several per cent of the bits.
    p.add_argument("--frames", type=int, default=73)
    p.add_argument("--modes", default="1,2,3,4,5,6")
    p.add_argument("--predictions", default="source,reconstructed")
    p.add_argument("--clips", default=",".join(CLIPS))
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--m1codec", default=None)
    p.add_argument("--points", action="store_true", help="print every rate and PSNR too")
    ARGS = p.parse_args()
    ARGS.m1codec = ARGS.m1codec or os.path.join(ARGS.bin, "m1codec")
    ARGS.always_prediction = False
    main()
