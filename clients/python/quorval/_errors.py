class QuorvalError(Exception):
    """A command the host refused or could not be asked.

    error:  the host's error text (or what went wrong reaching it)
    status: the HTTP status, None when no reply came
    reply:  the reply object, None when there was none
    """

    def __init__(self, error, status=None, reply=None, command=None):
        super().__init__(error)
        self.error = error
        self.status = status
        self.reply = reply
        self.command = command


class FaultWarning(UserWarning):
    """An isolated insert on the track stopped; its slot passed the audio through unchanged."""


class ScanWarning(UserWarning):
    """A scan left bundles out (they crashed or hung the scanner)."""
