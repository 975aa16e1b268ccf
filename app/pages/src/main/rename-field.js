// The inline rename field that the sheet list and the title bar open on a name: at most one is
// open in the page at a time; Enter or leaving it commits, Escape ends it unchanged.
import { errorMessage } from '../shared/page-helpers.js';
import './tooltip.css';
import './rename-field.css';

// The one rename field the page may have open.
let openField = null;

/** Whether a rename field is open, anywhere or inside `within`. */
export function renameFieldOpen(within) {
  return openField !== null && (!within || within.contains(openField.wrapper));
}

/** Ends the open rename field, if any, without renaming. */
export function endRenameField() {
  openField?.end();
}

const stop = (event) => event.stopPropagation();

/**
 * An inline field that replaces `target` to rename something called `name`. `validate` turns a
 * name into a message or null; `commit` returns a promise that fails with the core's message;
 * `onDone` is called once when the field ends.
 */
export class RenameField {
  constructor({ target, name, label, validate, commit, onDone }) {
    if (openField) openField.end();
    openField = this;
    Object.assign(this, { target, name, validate, commit, onDone, busy: false, ended: false });

    this.wrapper = document.createElement('div');
    this.wrapper.className = 'rename';
    this.input = document.createElement('input');
    this.input.className = 'rename-input';
    this.input.type = 'text';
    this.input.value = name;
    this.input.spellcheck = false;
    this.input.autocomplete = 'off';
    this.input.setAttribute('aria-label', label);
    this.error = document.createElement('div');
    this.error.className = 'rename-error';
    this.error.setAttribute('role', 'alert');
    this.error.id = `rename-error-${Math.random().toString(36).slice(2, 10)}`;
    this.error.hidden = true;
    this.wrapper.append(this.input, this.error);
    for (const type of ['click', 'dblclick', 'mousedown', 'pointerdown', 'contextmenu']) {
      this.wrapper.addEventListener(type, stop);
    }

    this.input.addEventListener('input', () => {
      this.error.hidden = true;
      this.input.removeAttribute('aria-invalid');
    });
    this.input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.submit(false);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        this.end();
      }
    });
    this.input.addEventListener('blur', () => this.submit(true));

    target.hidden = true;
    target.after(this.wrapper);
    this.input.focus();
    this.input.select();
  }

  showError(text) {
    this.error.textContent = text;
    this.error.hidden = false;
    this.input.setAttribute('aria-invalid', 'true');
    this.input.setAttribute('aria-describedby', this.error.id);
  }

  async submit(blur) {
    if (this.busy || this.ended) return;
    const name = this.input.value.trim();
    if (name === this.name) {
      this.end();
      return;
    }
    const problem = this.validate(name);
    if (problem) {
      if (blur) this.end();
      else this.showError(problem);
      return;
    }
    this.busy = true;
    this.input.readOnly = true;
    try {
      await this.commit(name);
    } catch (failure) {
      this.busy = false;
      if (this.ended) return;
      this.input.readOnly = false;
      this.showError(errorMessage(failure));
      if (!blur) this.input.focus();
      return;
    }
    this.busy = false;
    this.end();
  }

  end() {
    if (this.ended) return;
    this.ended = true;
    if (openField === this) openField = null;
    this.wrapper.remove();
    this.target.hidden = false;
    this.onDone?.();
  }
}
