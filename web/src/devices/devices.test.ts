import { describe, expect, it } from 'vitest';
import { baseAddress, codeStopped, codeText, deviceStatus, printerCell, qrImageSource, withPaperMm, type DevicePrinter } from './devicesLogic';

const printer: DevicePrinter = { kind: 'none', name: 'POS-58', address: '192.168.1.50', paper_mm: 80, auto_print: true, open_drawer: false };

describe('paired devices', () => {
  it.each([
    [{ paired_at: null, revoked_at: null }, 'waiting'],
    [{ paired_at: '2026-01-01T10:00:00Z', revoked_at: null }, 'paired'],
    [{ paired_at: '2026-01-01T10:00:00Z', revoked_at: '2026-01-02T10:00:00Z' }, 'revoked'],
    [{ paired_at: null, revoked_at: '2026-01-02T10:00:00Z' }, 'revoked'],
  ])('%o is %s', (d, status) => {
    expect(deviceStatus(d)).toBe(status);
  });

  it.each([
    [printer, 'من غير طابعة'],
    [{ ...printer, kind: 'system' as const }, 'POS-58'],
    [{ ...printer, kind: 'network' as const }, '192.168.1.50'],
  ])('printer cell of %o', (p, text) => {
    expect(printerCell(p)).toBe(text);
  });

  it('shows the code with one space after the third digit and the address without the pairing route', () => {
    expect(codeText('123456')).toBe('123 456');
    expect(baseAddress('http://192.168.1.5:8600/#/pair/123456')).toBe('http://192.168.1.5:8600');
  });

  it('the QR goes in as an image source, its markup escaped', () => {
    const src = qrImageSource('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');
    expect(src.startsWith('data:image/svg+xml;charset=utf-8,')).toBe(true);
    expect(src).not.toContain('<');
  });

  it('a printer of kind none keeps its other fields; any width but 58 is 80', () => {
    expect(withPaperMm(printer, '58')).toEqual({ ...printer, paper_mm: 58 });
    expect(withPaperMm({ ...printer, paper_mm: 58 }, '100').paper_mm).toBe(80);
  });

  it.each([
    ['a list read after the code was issued says stopped', [{ id: 4, code_stopped: true }], 4, 2000, 1000, true],
    ['a list read before it describes the code before', [{ id: 4, code_stopped: true }], 4, 1000, 1000, false],
    ['another device stopped', [{ id: 5, code_stopped: true }], 4, 2000, 1000, false],
    ['not stopped', [{ id: 4, code_stopped: false }], 4, 2000, 1000, false],
    ['no list yet', undefined, 4, 0, 1000, false],
  ])('%s', (_name, list, id, readAt, issuedAt, stopped) => {
    expect(codeStopped(list, id, readAt, issuedAt)).toBe(stopped);
  });
});
