"""Client for Quorval Native Host's bridge (127.0.0.1:32145).

    import quorval
    host = quorval.Host()                    # token from the environment or the token file
    host.scan()
    vocal = host.track("vocal")
    tune = vocal.insert(0, "Quorval Tune")   # in a worker process of its own
    tune.set("Speed", 0.2)
    out = vocal.process(audio, 48000, tail=True)

Audio is numpy.ndarray float32 shaped (channels, frames) when numpy is
installed, else a list of array('f'), one per channel.
"""

from ._errors import FaultWarning, QuorvalError, ScanWarning
from ._host import DEFAULT_PORT, Host, Insert, Track
from ._token import find_token, token_file_path

__all__ = ["Host", "Track", "Insert", "QuorvalError", "FaultWarning", "ScanWarning", "find_token",
           "token_file_path", "DEFAULT_PORT"]
__version__ = "0.3.0"
