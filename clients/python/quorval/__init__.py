"""Client for Quorval Native Host's bridge (127.0.0.1:32145).

    import quorval
    host = quorval.Host()                    # token from the environment or the token file
    host.scan()
    vocal = host.track("vocal")
    tune = vocal.insert(0, "Quorval Tune")   # in a worker process of its own; VST3 where LV2 exists too
    tune.set("Retune Speed", 0.2)            # normalised; a text ("D", "Minor") is a shown value
    audio, rate = quorval.read_wav("phrase.wav")
    out = vocal.process(audio, rate, tail=True)
    quorval.write_wav("phrase-tuned.wav", out, rate)

Audio is numpy.ndarray float32 shaped (channels, frames) when numpy is
installed, else a list of array('f'), one per channel.
"""

from ._catalogue import choose_plugin
from ._errors import FaultWarning, QuorvalError, ScanWarning
from ._host import DEFAULT_PORT, Host, Insert, Track
from ._stream import Stream
from ._token import find_token, token_file_path
from ._wav import read_wav, write_wav

__all__ = ["Host", "Track", "Insert", "Stream", "QuorvalError", "FaultWarning", "ScanWarning", "find_token",
           "token_file_path", "DEFAULT_PORT", "read_wav", "write_wav", "choose_plugin"]
__version__ = "0.3.0"
