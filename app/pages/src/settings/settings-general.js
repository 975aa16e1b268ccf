// The Settings window's General tab: start-up, where Mirel shows, the two global shortcuts, the
// window's behaviour, and updates with their status line, which follows `update-status` and is
// redrawn every 30 s for its relative times.
import { h, column, note, section, segmentedControl, switchControl } from './settings-controls.js';
import { errorText, Feedback } from './settings-store.js';
import { ShortcutRecorder } from './shortcut-recorder.js';
import { canCheck, updateLine } from '../shared/updates.js';

export const UPDATE_REDRAW = 30_000;

const SHORTCUT_ROWS = { shortcutShow: 'Show / hide window', shortcutQuick: 'Quick calc panel' };

export const generalTab = {
  id: 'general',
  label: 'General',
  icon: [
    ['path', { d: 'M3 6.5h14M3 13.5h14' }],
    ['circle', { cx: 7.5, cy: 6.5, r: 2, fill: 'var(--bg)' }],
    ['circle', { cx: 12.5, cy: 13.5, r: 2, fill: 'var(--bg)' }],
  ],
  create: (page) => new GeneralTab(page),
};

class GeneralTab {
  /** `page`: the page's `api`, `store`, `host`, `listen`, `platform`, `now` and shortcut recording `active`. */
  constructor({ api, store, host, listen, platform, now, active }) {
    this.api = api;
    this.host = host;
    this.listen = listen;
    this.now = now;
    this.recorders = [];
    this.timers = [];
    // The update status known to the page, and whether an event brought one.
    this.status = null;
    this.statusEvent = false;
    const mac = platform === 'mac';

    const startup = section('Startup');
    startup.body.append(
      switchControl(store, 'openAtLogin', 'Open Mirel at login').element,
      switchControl(store, 'reopenLastSheet', 'Reopen the last sheet').element,
    );

    const showIn = section('Show Mirel in');
    const places = mac
      ? [
          ['both', 'Menu bar and Dock'],
          ['menubar', 'Menu bar only'],
          ['dock', 'Dock only'],
        ]
      : [
          ['both', 'Tray and taskbar'],
          ['menubar', 'Tray only'],
          ['dock', 'Taskbar only'],
        ];
    showIn.body.append(
      segmentedControl(store, 'showIn', places, { labelledBy: showIn.labelId }).element,
      note(
        mac
          ? 'Menu bar only keeps Mirel out of the Dock and ⌘-Tab.'
          : 'Tray only keeps Mirel off the taskbar. With taskbar only, closing the window quits Mirel.',
      ),
    );

    const shortcuts = section('Keyboard shortcuts');
    const names = { shortcutShow: 'Record shortcut for show or hide window', shortcutQuick: 'Record shortcut for quick calc panel' };
    for (const [key, label] of Object.entries(SHORTCUT_ROWS)) {
      const recorder = new ShortcutRecorder({
        store,
        key,
        label,
        ariaLabel: names[key],
        rows: SHORTCUT_ROWS,
        suspendShortcuts: (flag) => this.api.suspendShortcuts(flag),
        active,
        platform,
      });
      this.recorders.push(recorder);
      shortcuts.body.append(recorder.element);
    }

    const windowSection = section('Window');
    windowSection.body.append(
      switchControl(store, 'keepOnTop', 'Keep on top of other windows').element,
      switchControl(store, 'hideOnBlur', 'Hide when Mirel loses focus').element,
    );

    const updates = section('Updates');
    this.updateFeedback = new Feedback();
    this.checkButton = h('button', { type: 'button', class: 'button', text: 'Check now' });
    this.statusText = h('span', { class: 'status-text' });
    this.restartLink = h('button', { type: 'button', class: 'link', text: 'Restart to update', hidden: true });
    this.statusLine = h('p', { class: 'update-status', role: 'status', hidden: true }, this.statusText, this.restartLink);
    this.versionLine = h('p', { class: 'version', hidden: true });
    this.checkButton.addEventListener('click', () => this.checkNow());
    this.restartLink.addEventListener('click', () => this.restart());
    updates.body.append(
      switchControl(store, 'checkUpdates', 'Check for updates automatically').element,
      h('div', { class: 'update-row' }, this.checkButton, this.statusLine),
      this.updateFeedback.element,
      this.versionLine,
    );

    this.nodes = column(startup, showIn, shortcuts, windowSection, null, updates);
  }

  stop() {
    for (const timer of this.timers) clearInterval(timer);
  }

  onPageHide() {
    for (const recorder of this.recorders) recorder.onPageHide();
  }

  // ---- Updates ----

  async start() {
    this.timers.push(setInterval(() => this.drawUpdate(), UPDATE_REDRAW));
    await this.listen('update-status', (status) => {
      this.statusEvent = true;
      this.status = status;
      this.drawUpdate();
    }).catch(() => {});
    Promise.resolve()
      .then(() => this.host.appVersion?.())
      .then((version) => {
        if (typeof version === 'string' && version !== '') {
          this.versionLine.textContent = `Mirel ${version}`;
          this.versionLine.hidden = false;
        }
      })
      .catch(() => {});
    try {
      const status = await this.api.updateStatus();
      if (!this.statusEvent) {
        this.status = status;
        this.drawUpdate();
      }
    } catch (failure) {
      this.updateFeedback.show(errorText(failure));
    }
  }

  drawUpdate() {
    const status = this.status;
    const line = status ? updateLine(status, this.now()) : null;
    if (!line) {
      this.statusLine.hidden = true;
    } else {
      this.statusText.textContent = line.restart ? `${line.text} · ` : line.text;
      this.restartLink.hidden = !line.restart;
      this.statusLine.hidden = false;
    }
    this.checkButton.disabled = Boolean(status) && !canCheck(status.state);
  }

  async checkNow() {
    this.updateFeedback.clear();
    this.checkButton.disabled = true;
    try {
      await this.api.checkForUpdates();
    } catch (failure) {
      this.updateFeedback.show(errorText(failure));
    }
    this.drawUpdate();
  }

  async restart() {
    this.updateFeedback.clear();
    this.restartLink.disabled = true;
    try {
      await this.api.installUpdate();
    } catch (failure) {
      this.updateFeedback.show(errorText(failure));
    } finally {
      this.restartLink.disabled = false;
    }
  }
}
