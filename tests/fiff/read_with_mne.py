#!/usr/bin/python3
"""Reads a raw FIFF recording with MNE-Python and reports what MNE sees, for the writer tests.

    /usr/bin/python3 read_with_mne.py RECORDING.fif [RECORDING.fif ...]

For each RECORDING.fif, RECORDING.json: first and last sample, sampling and line frequency,
measurement date (seconds, microseconds), description, per channel name, kind, unit, coil
type, cal and range, and the annotations (onset and duration in seconds; onset x sampling frequency is a sample number).
RECORDING.f64: all channels, all samples as MNE reads them (calibrated), little-endian float64,
one row per channel. A recording MNE refuses gets RECORDING.error with the reason instead.
"""

import json
import sys

import mne


def report(fif):
    stem = fif[:-4] if fif.endswith(".fif") else fif
    try:
        raw = mne.io.read_raw_fif(fif, preload=True, verbose="error")
    except Exception as error:  # any refusal is the answer a test checks
        with open(stem + ".error", "w") as f:
            f.write(f"{type(error).__name__}: {error}")
        return
    info = raw.info
    date = info["meas_date"]
    out = {
        "first_samp": int(raw.first_samp),
        "last_samp": int(raw.last_samp),
        "sfreq": float(info["sfreq"]),
        "line_freq": None if info["line_freq"] is None else float(info["line_freq"]),
        "meas_date": None if date is None else [int(date.timestamp()), date.microsecond],
        "description": info["description"],
        "channels": [
            dict(name=ch["ch_name"], kind=int(ch["kind"]), unit=int(ch["unit"]),
                 coil_type=int(ch["coil_type"]), cal=float(ch["cal"]), range=float(ch["range"]))
            for ch in info["chs"]
        ],
        "annotations": [
            dict(onset=float(a["onset"]), duration=float(a["duration"]), description=a["description"])
            for a in raw.annotations
        ],
    }
    with open(stem + ".json", "w") as f:
        json.dump(out, f)
    raw.get_data().astype("<f8").tofile(stem + ".f64")


if __name__ == "__main__":
    for path in sys.argv[1:]:
        report(path)
