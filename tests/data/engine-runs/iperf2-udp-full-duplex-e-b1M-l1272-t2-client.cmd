side=client port=15610 cmd=iperf -c 127.0.0.1 -p 15610 -e -i 1 -u --full-duplex -b 1M -l 1272 -t 2
exit=0
