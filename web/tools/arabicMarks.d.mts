import type { Plugin } from 'vite';

export function bakeMarks(woff: Buffer): { woff: Buffer; pairs: number };
export function arabicMarksPlugin(): Plugin;
