// The Settings window's Calculation tab: number format and separators, decimal places, the size
// of a kilobyte, the date format, what clicking a result copies, and a preview of results with the
// settings as they are.
import { column, note, section, segmentedControl, switchControl } from './settings-controls.js';
import { CalcPreview } from './settings-previews.js';

export const calcTab = {
  id: 'calc',
  label: 'Calculation',
  icon: [
    ['rect', { x: 4, y: 2.5, width: 12, height: 15, rx: 2 }],
    ['rect', { x: 6.5, y: 5, width: 7, height: 3, rx: 0.5 }],
    ['path', { d: 'M7 11h.01M10 11h.01M13 11h.01M7 14h.01M10 14h.01M13 14h.01' }],
  ],
  create: (page) => new CalcTab(page),
};

class CalcTab {
  constructor({ api, store }) {
    const format = section('Number format');
    format.body.append(
      segmentedControl(
        store,
        'numberFormat',
        [
          ['en', '1,234.56'],
          ['ro', '1.234,56'],
          ['space', '1 234,56'],
        ],
        { labelledBy: format.labelId, mono: true },
      ).element,
      switchControl(store, 'acceptBothSeparators', 'Accept both separators when typing', {
        description: 'Reads 1,5 and 1.5 the same when it can’t be a thousands separator.',
      }).element,
    );

    const decimals = section('Decimal places');
    decimals.body.append(
      segmentedControl(
        store,
        'decimals',
        [
          [6, 'Up to 6'],
          [4, 'Up to 4'],
          [2, 'Up to 2'],
        ],
        { labelledBy: decimals.labelId },
      ).element,
    );

    const kb = section('1 KB equals');
    kb.body.append(
      segmentedControl(
        store,
        'kbBytes',
        [
          [1000, '1,000 bytes'],
          [1024, '1,024 bytes'],
        ],
        { labelledBy: kb.labelId },
      ).element,
      note('KiB, MiB and GiB always mean 1,024-based sizes.'),
    );

    const dates = section('Date format');
    dates.body.append(
      segmentedControl(
        store,
        'dateFormat',
        [
          ['long', 'Tue, 1 Dec 2026'],
          ['numeric', '01.12.2026'],
          ['iso', '2026-12-01'],
        ],
        { labelledBy: dates.labelId },
      ).element,
    );

    const copy = section('Clicking a result copies');
    copy.body.append(
      segmentedControl(
        store,
        'copyAs',
        [
          ['formatted', 'Result as shown'],
          ['plain', 'Plain number'],
        ],
        { labelledBy: copy.labelId },
      ).element,
      switchControl(store, 'copyIncludesUnit', 'Include the unit', { ariaLabel: 'Include the unit when copying' }).element,
    );

    this.calcPreview = new CalcPreview(
      (src) => api.evaluate(src, null),
      () => store.current,
    );
    const preview = section(null);
    preview.body.append(this.calcPreview.element);
    this.nodes = column(format, decimals, kb, dates, copy, preview);
  }

  refresh() {
    this.calcPreview.drawFooter();
    this.calcPreview.refresh();
  }
}
