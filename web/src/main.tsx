import { createRoot } from 'react-dom/client';
import { start } from './boot';

start(createRoot(document.getElementById('root')!));
