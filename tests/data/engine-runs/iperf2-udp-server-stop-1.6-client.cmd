side=client port=15793 cmd=iperf -c 127.0.0.1 -p 15793 -e -i 1 -u -b 1M -l 1272 -t 4
exit=0
