// @vitest-environment happy-dom
import { describe, expect, test, vi } from 'vitest';
import { $, byName, click, clock, errorUnder, fakeCore, keydown, startPage, tick, useSettingsPage } from '../testing/settings-harness.js';

useSettingsPage();

describe('shortcut recorder', () => {
  const recorder = () => byName('Record shortcut for show or hide window');
  const quickRecorder = () => byName('Record shortcut for quick calc panel');
  const press = async (target, code, mods = {}) => {
    const event = keydown(target, { code, key: code, ...mods });
    await tick();
    return event;
  };

  test('Control+Alt+K shows at once and sends the accelerator; the shortcuts are off while recording', async () => {
    const core = fakeCore();
    await startPage(core);
    expect(recorder().textContent).toBe('Ctrl+Alt+Space');
    await click(recorder());
    expect(recorder().textContent).toBe('Press keys…');
    expect(recorder().getAttribute('aria-pressed')).toBe('true');
    expect(document.activeElement).toBe(recorder());
    expect(core.api.suspendShortcuts.mock.calls).toEqual([[true]]);
    await press(recorder(), 'ControlLeft', { ctrlKey: true });
    expect(recorder().textContent).toBe('Ctrl+…');
    await press(recorder(), 'AltLeft', { ctrlKey: true, altKey: true });
    expect(recorder().textContent).toBe('Ctrl+Alt+…');
    core.api.updateSettings.mockImplementationOnce(() => new Promise(() => {}));
    await press(recorder(), 'KeyK', { ctrlKey: true, altKey: true });
    expect(recorder().textContent).toBe('Ctrl+Alt+K');
    expect(core.api.suspendShortcuts.mock.calls).toEqual([[true], [false]]);
    expect(core.api.updateSettings).toHaveBeenCalledWith({ shortcutShow: 'Control+Alt+KeyK' });
    expect(recorder().getAttribute('aria-pressed')).toBe('false');
  });

  test('the release of the key that ended a recording does nothing to the button', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'Space', { ctrlKey: true, altKey: true });
    expect(recorder().getAttribute('aria-pressed')).toBe('false');
    const release = new KeyboardEvent('keyup', { code: 'Space', key: ' ', ctrlKey: true, altKey: true, bubbles: true, cancelable: true });
    recorder().dispatchEvent(release);
    expect(release.defaultPrevented).toBe(true);
    // A later Space press that the recording did not take is the button's as usual.
    const later = new KeyboardEvent('keyup', { code: 'Space', key: ' ', bubbles: true, cancelable: true });
    recorder().dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
  });

  test('a key release shows the modifiers still held', async () => {
    await startPage(fakeCore());
    await click(recorder());
    await press(recorder(), 'ControlLeft', { ctrlKey: true, altKey: true });
    recorder().dispatchEvent(new KeyboardEvent('keyup', { code: 'AltLeft', ctrlKey: true, bubbles: true }));
    expect(recorder().textContent).toBe('Ctrl+…');
  });

  test('Escape cancels the recording and leaves the window open', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    const event = await press(recorder(), 'Escape');
    expect(event.defaultPrevented).toBe(true);
    expect(core.host.closeWindow).not.toHaveBeenCalled();
    expect(recorder().textContent).toBe('Ctrl+Alt+Space');
    expect(core.api.suspendShortcuts.mock.calls).toEqual([[true], [false]]);
    expect(core.api.updateSettings).not.toHaveBeenCalled();
  });

  test('Backspace alone removes the shortcut; with Control it is recorded', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'Backspace');
    expect(core.api.updateSettings).toHaveBeenLastCalledWith({ shortcutShow: '' });
    expect(recorder().textContent).toBe('None');
    await click(recorder());
    await press(recorder(), 'Backspace', { ctrlKey: true });
    expect(core.api.updateSettings).toHaveBeenLastCalledWith({ shortcutShow: 'Control+Backspace' });
    expect(recorder().textContent).toBe('Ctrl+⌫');
  });

  test('Shift alone waits, a letter alone asks for a modifier, F5 alone is recorded', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'ShiftLeft', { shiftKey: true });
    expect(recorder().textContent).toBe('Shift+…');
    await press(recorder(), 'KeyA');
    expect(recorder().textContent).toBe('Press keys…');
    expect(errorUnder(recorder()).textContent).toBe('Use at least one of Ctrl, Alt, Shift, Super, or an F-key.');
    expect(core.api.updateSettings).not.toHaveBeenCalled();
    await press(recorder(), 'ControlLeft', { ctrlKey: true });
    expect(errorUnder(recorder()).hidden).toBe(true);
    await press(recorder(), 'F5');
    expect(core.api.updateSettings).toHaveBeenCalledWith({ shortcutShow: 'F5' });
    expect(recorder().textContent).toBe('F5');
  });

  test('Shift+A passes the page and comes back with the core’s message', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'KeyA', { shiftKey: true });
    expect(core.api.updateSettings).toHaveBeenCalledWith({ shortcutShow: 'Shift+KeyA' });
    expect(errorUnder(recorder()).textContent).toBe(
      '“Shift+KeyA” needs Ctrl, Alt or Super: without one it would block typing in other apps',
    );
    expect(recorder().textContent).toBe('Ctrl+Alt+Space');
  });

  test('the other row’s shortcut is refused on the page; the same one again sends nothing', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'Space', { ctrlKey: true, altKey: true, shiftKey: true });
    expect(errorUnder(recorder()).textContent).toBe('Ctrl+Alt+Shift+Space is already used for “Quick calc panel”.');
    await click(quickRecorder());
    await press(quickRecorder(), 'Space', { ctrlKey: true, altKey: true, shiftKey: true });
    expect(core.api.updateSettings).not.toHaveBeenCalled();
    expect(errorUnder(quickRecorder()).hidden).toBe(true);
    expect(core.api.suspendShortcuts.mock.calls).toEqual([[true], [false], [true], [false]]);
  });

  test('Tab moves on and cancels; so do a click, another recorder, the window losing the focus and the page going away', async () => {
    const core = fakeCore();
    await startPage(core);
    const ends = () => core.api.suspendShortcuts.mock.calls.filter(([flag]) => !flag).length;

    await click(recorder());
    const tab = await press(recorder(), 'Tab');
    expect(tab.defaultPrevented).toBe(false);
    recorder().blur();
    await tick();
    expect([recorder().getAttribute('aria-pressed'), ends()]).toEqual(['false', 1]);

    await click(recorder());
    await click(recorder());
    expect([recorder().getAttribute('aria-pressed'), ends()]).toEqual(['false', 2]);

    await click(recorder());
    await click(quickRecorder());
    expect(recorder().getAttribute('aria-pressed')).toBe('false');
    expect(quickRecorder().getAttribute('aria-pressed')).toBe('true');
    expect(ends()).toBe(3);

    window.dispatchEvent(new Event('blur'));
    await tick();
    expect([quickRecorder().getAttribute('aria-pressed'), ends()]).toEqual(['false', 4]);

    await click(recorder());
    window.dispatchEvent(new Event('pagehide'));
    await tick();
    expect(ends()).toBe(5);
    expect(core.api.updateSettings).not.toHaveBeenCalled();
  });

  test('a failure to switch the shortcuts off or on is ignored', async () => {
    const core = fakeCore();
    core.api.suspendShortcuts.mockRejectedValue('Couldn’t register');
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'KeyJ', { altKey: true });
    expect(core.api.updateSettings).toHaveBeenCalledWith({ shortcutShow: 'Alt+KeyJ' });
    expect(errorUnder(recorder()).hidden).toBe(true);
  });
});

describe('updates', () => {
  const status = (state, extra = {}) => ({ state, version: null, notes: null, error: null, checkedAt: null, ...extra });
  const checkNow = () => [...document.querySelectorAll('.button')].find((b) => b.textContent === 'Check now');
  const line = () => $('.update-status');
  // The status line's words, without the restart link when that is hidden.
  const lineText = () => (line().querySelector('.link').hidden ? line().querySelector('.status-text').textContent : line().textContent);

  test('idle hides the status line; the version line shows the version', async () => {
    await startPage(fakeCore());
    expect(line().hidden).toBe(true);
    expect(checkNow().disabled).toBe(false);
    expect($('.version').textContent).toBe('Mirel 0.2.0');
  });

  test('a failed version lookup leaves the version line hidden', async () => {
    const core = fakeCore();
    core.host.appVersion.mockRejectedValue('refused');
    await startPage(core);
    expect($('.version').hidden).toBe(true);
  });

  test('ready offers the restart; checking and downloading disable Check now', async () => {
    const core = fakeCore();
    await startPage(core);
    await core.deliver('update-status', status('ready', { version: '0.3.0' }));
    expect(line().hidden).toBe(false);
    expect(lineText()).toBe('Mirel 0.3.0 is ready · Restart to update');
    expect($('.update-status .link').hidden).toBe(false);
    expect(checkNow().disabled).toBe(false);
    for (const state of ['checking', 'downloading']) {
      await core.deliver('update-status', status(state, { version: '0.3.0' }));
      expect(checkNow().disabled).toBe(true);
      expect($('.update-status .link').hidden).toBe(true);
    }
    expect(lineText()).toBe('Downloading Mirel 0.3.0…');
  });

  test('an event that arrives before the status reply wins', async () => {
    const core = fakeCore();
    let answer;
    core.api.updateStatus = () => new Promise((r) => (answer = r));
    const starting = startPage(core);
    await tick();
    await core.deliver('update-status', status('checking'));
    answer(status('idle'));
    await starting;
    expect(lineText()).toBe('Checking…');
  });

  test('the status reply’s failure shows under the row', async () => {
    const core = fakeCore();
    core.api.updateStatus.mockRejectedValue('');
    await startPage(core);
    expect(line().parentElement.nextElementSibling.textContent).toBe('Something went wrong.');
  });

  test('relative times are redrawn every 30 s', async () => {
    const core = fakeCore();
    core.api.updateStatus.mockResolvedValue(status('up-to-date', { checkedAt: clock.now - 59_000 }));
    await startPage(core);
    expect(lineText()).toBe('Mirel is up to date · checked just now');
    clock.now += 30_000;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(lineText()).toBe('Mirel is up to date · checked 1 minute ago');
  });

  test('Check now is disabled while the check runs and shows a failure', async () => {
    const core = fakeCore();
    await startPage(core);
    let answer;
    core.api.checkForUpdates.mockImplementationOnce(() => new Promise((_, reject) => (answer = reject)));
    checkNow().click();
    expect(checkNow().disabled).toBe(true);
    answer('the task was cancelled');
    await tick();
    expect(checkNow().disabled).toBe(false);
    expect(line().parentElement.nextElementSibling.textContent).toBe('the task was cancelled');
  });

  test('Restart to update installs and shows the install’s message', async () => {
    const core = fakeCore();
    await startPage(core);
    await core.deliver('update-status', status('ready', { version: '0.3.0' }));
    core.api.installUpdate.mockRejectedValueOnce('There’s no downloaded update to install');
    const link = $('.update-status .link');
    link.click();
    expect(link.disabled).toBe(true);
    await tick();
    expect(core.api.installUpdate).toHaveBeenCalledTimes(1);
    expect(link.disabled).toBe(false);
    expect(line().parentElement.nextElementSibling.textContent).toBe('There’s no downloaded update to install');
  });
});
