#!/usr/bin/env python3
# Builds z7_sample.defaultConfig: a Z7 image with chosen values in every block (negative numbers,
# high bytes, floats that round, a short frame in slot 0) and correct block and file checksums.
# The checksums are computed here with code of its own, independent of the program. Run from the
# repository root: python3 tests/data/image/make_z7_sample.py
import struct
img = bytearray(2965)
def put(off, fmt, *v): struct.pack_into('<'+fmt, img, off, *v)
def mcrf(data):
    v = 0xFFFF
    if len(data) % 2: data = data + b'\xff'
    for b in data:
        v ^= b
        for _ in range(8): v = (v >> 1) ^ 0x8408 if v & 1 else v >> 1
    return v
def modbus(data):
    v = 0xFFFF
    for b in data:
        v ^= b
        for _ in range(8): v = (v >> 1) ^ 0xA001 if v & 1 else v >> 1
    return v
put(0,'BB',1,1); put(2,'I',0); img[6:16]=b'20081201\0\0'; put(16,'I',4711); img[20]=2
img[21:30]=b'7ZROKLEZ\0'
T=30  # TEMPCALIBRATION
put(T,'4f',100.0,138.5,100.0,138.51); put(T+16,'4f',0,50,100,150); put(T+32,'4f',1.0,1.0025,0.9975,1.001)
put(T+48,'4f',0.0,-0.125,0.25,-0.5); put(T+64,'5f',0.5,3.0,177.0,2.0,180.0); put(T+84,'H',0x0103)
F=118
put(F,'16f',*[i*0.1 for i in range(16)]); put(F+64,'16f',*[1+i/1000 for i in range(16)])
put(F+128,'16f',*[-i*0.25 for i in range(16)]); put(F+192,'16f',*[i*10.0 for i in range(16)])
put(F+256,'16f',*[2.0]*16); put(F+320,'16f',*[-1.5]*16)
put(F+384,'6f',1.5,1.25,0.01,0.02,12.5,-12.5); put(F+408,'i',-123456); put(F+412,'h',-42)
put(F+414,'5f',0.006,1.5,3.0,0.003,3.5); put(F+434,'H',0xBEEF); put(F+436,'f',10.0); put(F+440,'bB',-3,0x13)
put(F+442,'fHf',0.25,100,1000.0); put(F+452,'BB',0x13,0xFD)
put(F+454,'bbbb',-1,5,0x7F,-128); put(F+458,'fHfbbfHf',1.0,0xFFFF,-2.75,-7,7,0.5,65535,123456.78)
put(F+480,'BB',0x06,0xFB); put(F+482,'BB',0x84,0x00)
U=604
put(U,'BBHHHHBBHHHHBBBB',0,0x85,64,8,16,0x0102,0xFE,0x7F,0x8001,1000,65535,0x1234,3,0x85,1,0x80)
A=630
put(A+2,'HHHff',200,300,0x0013,12.5,-0.75); put(A+16,'HHHH',0x0A1F,0x000F,0xFFFF,0x00FF)
put(A+24,'16b',*[(-1 if i%2 else i) for i in range(16)]); put(A+40,'16b',*[(-16*i if i<8 else i) for i in range(16)])
put(A+56,'HHHH',0x0303,10,100,125); put(A+64,'16B',*[0xFF-i*16 for i in range(16)])
put(A+80,'I',0x9A7EC800); put(A+84,'Hf',0x0003,0.125); put(A+90,'H',500)
img[A+92:A+96]=bytes([0x78,0x56,0x34,0x12]); img[A+96:A+100]=bytes([0x21,0x43,0x65,0x87])
put(A+100,'BBBB',254,1,0x0B,0x05); img[A+104:A+108]=bytes([0x84,0x40,0x13,0x00]); img[A+108:A+112]=bytes([0x84,0x80,0x40,0x3B])
img[A+112:A+123]=b'7ZROKLEZ\0\0\0'; put(A+123,'BBB',0x04,0xAA,1)
B=758
img[B:B+10]=bytes([0x9A,45,8,3,20,0x2E,0x2C,1,2,0x04]); put(B+10,'ff',0.875,1.5); img[B+18:B+20]=bytes([0x11,0]); put(B+20,'f',10.0)
M=782
for r in range(16): img[M+12*r:M+12*r+12]=bytes([(r*17+i*29)&0xFF if r in (0,2,3,4,6) else 0 for i in range(12)])
R=974
put(R,'BBHBHB',0x03,0x20,0x1234,0x81,0xFFFE,9); img[R+8:R+24]=bytes(range(0xA0,0xB0))
put(R+24,'BBHHH',1,2,900,0x8000,0xC3C3); put(R+32,'5I',0x1,0x80000000,0x7,0xFFFFFFFF,0)
img[1026]=6; img[1027:1033]=bytes([0x04,0x13,0x04,0x06,0x02,0x3B])
img[1282:1288]=bytes([0x0C,0x78,0x04,0x6D,0x01,0xFD])
put(1538,'h',-5); put(1540,'III',0x2A3B4C5D,0x11223344,0)
frame=bytes([0x68,0x03,0x03,0x68,0x08,0x01,0x72,0x7B,0x16]); img[1552:1552+len(frame)]=frame
img[2857]=2; put(2858,'i',10)
put(T+86,'H',mcrf(bytes(img[T:T+86]))); put(F+484,'H',mcrf(bytes(img[F:F+484]))); put(U+24,'H',mcrf(bytes(img[U:U+24])))
put(A,'H',mcrf(bytes(img[A+92:A+96])+bytes([img[A+123],img[A+103]]))); put(A+126,'H',mcrf(bytes(img[A:A+126])))
put(2963,'H',modbus(bytes(img[:2963])))
open('tests/data/image/z7_sample.defaultConfig','wb').write(img)
print(hex(struct.unpack_from('<H',img,2963)[0]))
