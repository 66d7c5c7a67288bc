/** A command the host refused or could not be asked. */
export class QuorvalError extends Error {
  /** The host's error text, or what went wrong reaching it. */
  readonly error: string;
  /** The HTTP status; undefined when no reply came. */
  readonly status?: number;
  /** The reply object, when there was one. */
  readonly reply?: Record<string, unknown>;
  readonly command?: string;

  constructor(error: string, details: { status?: number; reply?: Record<string, unknown>; command?: string } = {}) {
    super(error);
    this.name = "QuorvalError";
    this.error = error;
    this.status = details.status;
    this.reply = details.reply;
    this.command = details.command;
  }
}
