// The page's entry.
import { startPage } from './page.js';

startPage();
