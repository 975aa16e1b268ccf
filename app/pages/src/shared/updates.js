// Update status texts: the words the pages show for the core's update status. Pure functions;
// the pages pass in the status and the current time.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const ago = (n, unit) => `${n} ${unit}${n === 1 ? '' : 's'} ago`;

/** How long before `now` the time `then` was, in words; a time in the future is "just now". */
export function relativeTime(then, now) {
  const d = Math.max(0, now - then);
  if (d < MINUTE) return 'just now';
  if (d < HOUR) return ago(Math.floor(d / MINUTE), 'minute');
  if (d < DAY) return ago(Math.floor(d / HOUR), 'hour');
  const days = Math.floor(d / DAY);
  return days === 1 ? 'yesterday' : ago(days, 'day');
}

const hasVersion = (version) => typeof version === 'string' && version !== '';

/** The line to show for an update status at time `now`: {text, restart}, or null for none. */
export function updateLine(status, now) {
  const line = (text, restart = false) => ({ text, restart });
  switch (status?.state) {
    case 'checking':
      return line('Checking…');
    case 'up-to-date':
      return status.checkedAt == null
        ? line('Mirel is up to date')
        : line(`Mirel is up to date · checked ${relativeTime(status.checkedAt, now)}`);
    case 'downloading':
      return line(hasVersion(status.version) ? `Downloading Mirel ${status.version}…` : 'Downloading the update…');
    case 'ready':
      return line(hasVersion(status.version) ? `Mirel ${status.version} is ready` : 'The update is ready', true);
    case 'error':
      return line(`Couldn’t check for updates: ${status.error ?? 'something went wrong'}`);
    default:
      return null;
  }
}

/** Whether a check may be started from a page in this state. */
export const canCheck = (state) => state !== 'checking' && state !== 'downloading';

/** The question of the "Update ready" notice. */
export const restartQuestion = (version) => `Restart now to update to ${version ?? 'the new version'}? Your sheets are saved first.`;
