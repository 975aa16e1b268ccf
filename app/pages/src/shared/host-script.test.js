// The shell's page side (app/shell/page_scripts): the host script that defines window.mirelHost,
// and the bodies of the functions the shell calls in a page. Each test loads them into a fresh
// window of its own with the shell's end of the channel faked.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { Window } from 'happy-dom';
import { afterEach, describe, expect, test } from 'vitest';

const SCRIPTS = resolve(import.meta.dirname, '../../../shell/page_scripts');
const script = (name) => readFileSync(resolve(SCRIPTS, `${name}.js`), 'utf8');

const open = [];
afterEach(async () => {
  await Promise.all(open.splice(0).map((win) => win.happyDOM.close()));
});

const tick = () => new Promise((done) => setTimeout(done, 0));

// A page with the host script run in it. `answer(message)` is the shell: it gets each message
// posted (parsed) and returns the reply's value; a thrown `Failure` becomes the shell's error
// reply (its message as a JSON string, as the shell sends it) and any other throw a failure of
// WebKit's own with that text. Without `channel` the page has no message handler.
class Failure {
  constructor(message) {
    this.message = message;
  }
}

function page({ answer = () => null, channel = true, hidden = false } = {}) {
  const win = new Window();
  open.push(win);
  const PageError = win.eval('Error');
  const sent = [];
  if (channel) {
    win.webkit = {
      messageHandlers: {
        mirel: {
          postMessage(text) {
            sent.push(JSON.parse(text));
            return (async () => {
              try {
                return JSON.stringify(await answer(JSON.parse(text)));
              } catch (error) {
                throw new PageError(error instanceof Failure ? JSON.stringify(error.message) : String(error));
              }
            })();
          },
        },
      },
    };
  }
  if (hidden) Object.defineProperty(win.document, 'visibilityState', { value: 'hidden', configurable: true });
  win.eval(script('host'));
  // The shell's calls into the page: an async function around the body, with its arguments.
  const call = (name, args = {}) =>
    win.eval(`(async function (${Object.keys(args).join(', ')}) {\n${script(name)}\n})`)(...Object.values(args));
  return { win, sent, call, host: win.mirelHost };
}

describe('window.mirelHost', () => {
  test('is defined, frozen and for good, only where the shell’s channel is', () => {
    expect(page({ channel: false }).win.mirelHost).toBeUndefined();

    const { win, host } = page();
    expect(Object.isFrozen(host)).toBe(true);
    expect(Object.getOwnPropertyDescriptor(win, 'mirelHost')).toMatchObject({ writable: false, configurable: false });
    win.eval(script('host'));
    expect(win.mirelHost).toBe(host);
  });

  test.each([
    ['invoke', ['evaluate', { text: '1 + 1' }], { core: 'evaluate', args: { text: '1 + 1' } }],
    ['invoke', ['list_sheets'], { core: 'list_sheets', args: {} }],
    ['writeClipboardText', ['2 kg'], { host: 'clipboard.write_text', args: { text: '2 kg' } }],
    ['closeWindow', [], { host: 'window.close' }],
    ['startDragging', [], { host: 'window.start_dragging' }],
    ['toggleMaximize', [], { host: 'window.toggle_maximize' }],
    ['version', [], { host: 'app.version' }],
    ['homeDir', [], { host: 'path.home_dir' }],
  ])('%s sends its message as JSON text and resolves with the parsed reply', async (name, args, message) => {
    const { host, sent } = page({ answer: () => ({ lines: [1, '2'] }) });
    await expect(host[name](...args)).resolves.toEqual({ lines: [1, '2'] });
    expect(sent).toEqual([message]);
  });

  test.each([
    [
      'the program’s message',
      () => {
        throw new Failure('Couldn’t save: “No space left”');
      },
      'Couldn’t save: “No space left”',
    ],
    [
      'a program message that reads as JSON',
      () => {
        throw new Failure('42');
      },
      '42',
    ],
    [
      'WebKit’s own failure, as it is',
      () => {
        throw 'Unhandled message';
      },
      'Unhandled message',
    ],
    [
      'WebKit’s own failure that reads as JSON',
      () => {
        throw '[1]';
      },
      '[1]',
    ],
  ])('a failed call rejects with %s', async (_, answer, message) => {
    await expect(page({ answer }).host.invoke('save_sheet')).rejects.toBe(message);
  });

  test('arguments that are not JSON reject the call without sending it', async () => {
    const { host, sent } = page();
    const cycle = {};
    cycle.self = cycle;
    await expect(host.invoke('save_sheet', cycle)).rejects.toEqual(expect.any(String));
    await expect(host.invoke('save_sheet', { size: 1n })).rejects.toEqual(expect.any(String));
    expect(sent).toEqual([]);
  });

  test('what a page changes after the script ran leaves the bridge as it was', async () => {
    const { win, host, sent } = page({ answer: () => ({ ok: true }) });
    win.JSON.parse = () => 'changed';
    win.JSON.stringify = () => '"changed"';
    win.webkit.messageHandlers.mirel.postMessage = () => Promise.resolve('"changed"');
    await expect(host.invoke('get_settings')).resolves.toEqual({ ok: true });
    expect(sent).toEqual([{ core: 'get_settings', args: {} }]);
  });
});

describe('events', () => {
  test('a listener gets each event’s payload until it stops listening', async () => {
    const { host, sent, call } = page();
    const got = [];
    const stop = await host.listen('sheets-changed', (payload) => got.push(payload));
    expect(sent).toEqual([{ host: 'event.listen', args: { event: 'sheets-changed', id: 1 } }]);

    await call('deliver_event', { event: 'sheets-changed', payload: '{"sheets":["a"]}' });
    await call('deliver_event', { event: 'other', payload: 'not JSON: nobody listens' });
    expect(got).toEqual([{ sheets: ['a'] }]);

    await stop();
    await stop();
    expect(sent.slice(1)).toEqual([{ host: 'event.unlisten', args: { event: 'sheets-changed', id: 1 } }]);
    await call('deliver_event', { event: 'sheets-changed', payload: 'null' });
    expect(got).toEqual([{ sheets: ['a'] }]);
  });

  test('every listener gets the event, one that throws too, and its error is the page’s', async () => {
    const { win, host, call } = page();
    const errors = [];
    win.addEventListener('error', (event) => errors.push(event.error?.message));
    const got = [];
    await host.listen('theme-changed', (payload) => got.push(`first ${payload}`));
    await host.listen('theme-changed', () => {
      throw new Error('listener broke');
    });
    await host.listen('theme-changed', (payload) => got.push(`third ${payload}`));
    await call('deliver_event', { event: 'theme-changed', payload: '"dark"' });
    await tick();
    expect(got).toEqual(['first dark', 'third dark']);
    expect(errors).toEqual(['listener broke']);
  });

  test('a listen the shell refuses, or without a name and handler, registers nothing', async () => {
    const { host, sent, call } = page({
      answer: (message) => {
        if (message.host === 'event.listen') throw new Failure('Host command event.listen is not allowed in window x');
        return null;
      },
    });
    const got = [];
    await expect(host.listen('sheets-changed', (payload) => got.push(payload))).rejects.toBe(
      'Host command event.listen is not allowed in window x',
    );
    await expect(host.listen('sheets-changed', 'not a function')).rejects.toBe('listen needs an event name and a handler function');
    await expect(host.listen(7, () => {})).rejects.toBe('listen needs an event name and a handler function');
    await call('deliver_event', { event: 'sheets-changed', payload: '1' });
    expect(got).toEqual([]);
    expect(sent).toHaveLength(1);
  });
});

describe('the shell’s calls before a change and before the end', () => {
  test('the hand-over waits for the page’s last registered handler', async () => {
    const { host, call } = page();
    await expect(call('hand_over')).resolves.toBe(true);

    const order = [];
    await host.onHandOver(() => order.push('replaced'));
    await host.onHandOver(async () => {
      await tick();
      order.push('handed over');
    });
    await expect(host.onHandOver('not a function')).rejects.toBe('onHandOver needs a function');
    await expect(call('hand_over')).resolves.toBe(true);
    expect(order).toEqual(['handed over']);
  });

  test('settling waits until every call the page started has been answered', async () => {
    let release;
    const answered = [];
    const { host, call } = page({
      hidden: true,
      answer: (message) =>
        message.core === 'save_sheet'
          ? new Promise((done) => {
              release = () => {
                answered.push('save_sheet');
                done(null);
              };
            })
          : null,
    });
    host.invoke('save_sheet');
    let settled = false;
    const settling = call('settle').then((value) => {
      settled = true;
      return value;
    });
    await new Promise((done) => setTimeout(done, 250));
    expect(settled).toBe(false);
    release();
    await expect(settling).resolves.toBe(true);
    expect(answered).toEqual(['save_sheet']);
  });

  test('settling a page still shown waits for it to be hidden', async () => {
    const { win, call } = page();
    let settled = false;
    const settling = call('settle').then(() => {
      settled = true;
    });
    await tick();
    expect(settled).toBe(false);
    Object.defineProperty(win.document, 'visibilityState', { value: 'hidden', configurable: true });
    win.document.dispatchEvent(new win.Event('visibilitychange'));
    await settling;
    expect(settled).toBe(true);
  });

  test('a page without the host interface answers every call of the shell at once', async () => {
    const { call } = page({ channel: false });
    await expect(call('deliver_event', { event: 'sheets-changed', payload: 'null' })).resolves.toBeUndefined();
    await expect(call('hand_over')).resolves.toBe(true);
    await expect(call('settle')).resolves.toBe(true);
  });
});
