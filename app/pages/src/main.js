// Main window page (first version): loads the shared module with the editor font and asks the
// core for the settings, showing what came back.
import { invoke } from './copy.js';

const outcome = document.getElementById('outcome');

invoke('get_settings', {}).then(
  (settings) => {
    outcome.textContent = `Settings: ${JSON.stringify(settings)}`;
  },
  (error) => {
    outcome.textContent = `Error: ${error instanceof Error ? error.message : error}`;
  },
);
